// HttpClient_test.cpp - clients and channels over scripted TCP and TLS, driven by hand.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeTcp.h"
#include "FakeTls.h"
#include "NetworkThread.h"
#include "shttp/CAWHttpManager.h"

namespace zarn::test {
namespace {

using keelbase::AW_ERROR_FAILURE;
using keelbase::AW_ERROR_NOT_AVAILABLE;
using keelbase::AW_ERROR_NOT_INITIALIZED;
using keelbase::AW_ERROR_PARTIAL_DATA;
using keelbase::AW_OK;
using keelbase::CAWAutoPtr;
using keelbase::CAWMessageBlock;
using shttp::CAWHttpLimits;
using shttp::IAWChannelHttpClient;
using shttp::IAWHttpClient;
using shttp::IAWHttpManager;

constexpr const char* kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

CAWAutoPtr<IAWHttpClient> MakeClient() {
  CAWAutoPtr<IAWHttpClient> client;
  EXPECT_EQ(IAWHttpManager::Instance()->CreateHttpClient(client), AW_OK);
  return client;
}

// Does on connect what a user does, unless told otherwise, and notes what it hears.
class User : public shttp::IAWChannelSink, public wface::IAWTransportSink {
 public:
  void OnConnect(long reason, IAWChannelHttpClient* connected) override {
    calls.push_back("connect " + std::to_string(reason));
    if (onConnect) return onConnect(connected);
    channel = connected;
    EXPECT_EQ(channel->OpenWithSink(this), AW_OK);
    setResult = channel->SetRequest(setting);
    sendResult = Send(body);
  }
  keelbase::AWResult Send(const std::string& text) {
    CAWMessageBlock block(text.data(), text.size(), CAWMessageBlock::borrow);
    wface::CAWTransportParameter parameter;
    const auto sent = channel->SendData(block, &parameter);
    bytesLeft = block.GetLength();
    return sent;
  }
  void OnReceive(CAWMessageBlock& data, wface::IAWTransport* from,
                 wface::CAWTransportParameter*) override {
    calls.push_back("receive");
    EXPECT_EQ(from, static_cast<wface::IAWTransport*>(channel.Get()));
    answer = data.FlattenChained();
    EXPECT_EQ(channel->GetResult(result), AW_OK);
    if (onReceive) onReceive();
  }
  void OnSend(wface::IAWTransport*, wface::CAWTransportParameter*) override { FAIL(); }
  void OnDisconnect(long reason, wface::IAWTransport*) override {
    calls.push_back("disconnect " + std::to_string(reason));
  }

  std::string setting = "POST";
  std::string body = "{}";
  std::function<void(IAWChannelHttpClient*)> onConnect;
  std::function<void()> onReceive;

  CAWAutoPtr<IAWChannelHttpClient> channel;
  std::vector<std::string> calls;
  keelbase::AWResult setResult = 1;
  keelbase::AWResult sendResult = 1;
  std::size_t bytesLeft = 99;
  std::string answer = "none";
  long result = 0;
};

using Calls = std::vector<std::string>;
const Calls kAnswered = {"connect 0", "receive", "disconnect 0"};

Calls FailedWith(int error) {
  return {"connect " + std::to_string(error), "receive", "disconnect 0"};
}

class HttpClient : public ::testing::Test {
 protected:
  void Open(const std::string& url = "http://127.0.0.1:8080/a") {
    EXPECT_EQ(client->Open(url, &user, 0), AW_OK);
    EXPECT_TRUE(user.calls.empty());
    RunReady();
  }
  // Until the request is on its way.
  void Send() {
    Open();
    tcp.Last().Complete(0, transport.Get());
    RunReady();
  }
  void Answer(const std::string& bytes) {
    transport->Receive(bytes);
    RunReady();
  }
  // With its body empty, as that of a failure is.
  void ExpectFailure(int error) {
    EXPECT_EQ(user.calls, kAnswered);
    EXPECT_EQ(user.result, -error);
    EXPECT_EQ(user.answer, "");
    EXPECT_FALSE(transport->disconnects.empty());
  }

  HandClock clock;
  FakeTcpManager tcp;
  FakeTlsManager tls;
  CAWAutoPtr<FakeTcpTransport> transport{new FakeTcpTransport};
  User user;
  CAWAutoPtr<IAWHttpClient> client = MakeClient();
};

// --- a request ---

TEST_F(HttpClient, SendsARequestAndBringsItsAnswerOnce) {
  Send();
  EXPECT_EQ(tcp.Last().peer, keelbase::CAWInetAddr("127.0.0.1", 8080));
  EXPECT_EQ(user.calls, Calls{"connect 0"});
  EXPECT_EQ(user.setResult, AW_OK);
  EXPECT_EQ(user.sendResult, AW_OK);
  EXPECT_EQ(user.bytesLeft, 0U);
  EXPECT_EQ(transport->wire.find("POST /a HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"), 0U);
  EXPECT_EQ(transport->wire.substr(transport->wire.size() - 6), "\r\n\r\n{}");
  long result = 77;
  EXPECT_EQ(user.channel->GetResult(result), AW_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(result, 77);

  Answer(kAnswer);
  EXPECT_EQ(user.calls, kAnswered);
  EXPECT_EQ(user.answer, "hello");
  EXPECT_EQ(user.result, 200);
  EXPECT_EQ(transport->disconnects, std::vector<long>{0});
  EXPECT_EQ(transport->GetReferences(), 1U);
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(user.calls, kAnswered);
}

TEST_F(HttpClient, HeadAndBodyAreOfferedTogetherWithoutACopy) {
  Send();
  ASSERT_EQ(transport->segments.size(), 2U);
  EXPECT_EQ(transport->segments[1].data, user.body.data());
}

TEST_F(HttpClient, WhatTheConnectionDoesNotTakeFollowsWhenThereIsRoom) {
  transport->AnswerNext(AW_ERROR_PARTIAL_DATA, 10);
  transport->AnswerNext(AW_ERROR_PARTIAL_DATA, 3);
  user.body = std::string(100, 'b');
  Send();
  EXPECT_EQ(user.bytesLeft, 0U);
  user.body.assign(100, 'x');  // was copied
  EXPECT_EQ(transport->wire.size(), 10U);
  transport->ReadyToSend();
  EXPECT_EQ(transport->wire.size(), 13U);
  transport->ReadyToSend();
  EXPECT_EQ(transport->wire.substr(transport->wire.size() - 100), std::string(100, 'b'));
  Answer(kAnswer);
  EXPECT_EQ(user.result, 200);
}

TEST_F(HttpClient, AnswerMayComeBeforeTheRequestIsSent) {
  transport->AnswerNext(AW_ERROR_PARTIAL_DATA, 10);
  Send();
  Answer("HTTP/1.1 413 Too much\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(user.calls, kAnswered);
  EXPECT_EQ(user.result, 413);
}

TEST_F(HttpClient, AnswerInPiecesAndWithoutLengthEndsWithTheConnection) {
  Send();
  for (const char* piece : {"HTTP/1.1 201 Cre", "ated\r\n\r\nhe", "llo"}) Answer(piece);
  EXPECT_EQ(user.calls, Calls{"connect 0"});
  transport->End(0);
  EXPECT_EQ(user.calls, kAnswered);
  EXPECT_EQ(user.answer, "hello");
  EXPECT_EQ(user.result, 201);
}

TEST_F(HttpClient, AnswerToHeadHasNoBody) {
  user.setting = "HEAD";
  user.body.clear();
  Send();
  Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(user.result, 200);
}

TEST_F(HttpClient, LastSettingCountsAndNoneIsAPost) {
  user.onConnect = [this](IAWChannelHttpClient* channel) {
    user.channel = channel;
    channel->OpenWithSink(&user);
    EXPECT_EQ(channel->SetRequest("Host: x"), AW_ERROR_FAILURE);
    EXPECT_EQ(channel->SetRequest("DELETE\nX: 1"), AW_OK);
    EXPECT_EQ(channel->SetRequest(""), AW_OK);
    EXPECT_EQ(user.Send(""), AW_OK);
  };
  Send();
  EXPECT_EQ(transport->wire.find("POST "), 0U);
  EXPECT_EQ(transport->wire.find("X: 1"), std::string::npos);
}

TEST_F(HttpClient, OptionsAreThoseOfTheConnection) {
  transport->peer = keelbase::CAWInetAddr("127.0.0.1", 8080);
  Send();
  keelbase::CAWInetAddr peer;
  EXPECT_EQ(user.channel->GetOption(keelbase::AW_OPT_PEER_ADDRESS, &peer), AW_OK);
  EXPECT_EQ(peer, transport->peer);
  Answer(kAnswer);
  EXPECT_EQ(user.channel->GetOption(keelbase::AW_OPT_PEER_ADDRESS, &peer), AW_ERROR_FAILURE);
  EXPECT_EQ(user.channel->SetOption(keelbase::AW_OPT_LINGER, &peer), AW_ERROR_FAILURE);
}

// --- misuse ---

TEST_F(HttpClient, ChannelServesOneRequest) {
  Send();
  EXPECT_EQ(user.Send("again"), AW_ERROR_FAILURE);
  EXPECT_EQ(user.channel->OpenWithSink(&user), AW_ERROR_FAILURE);
  Answer(kAnswer);
  EXPECT_EQ(user.Send("again"), AW_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(user.channel->OpenWithSink(&user), AW_ERROR_FAILURE);
  EXPECT_EQ(user.calls, kAnswered);
}

TEST_F(HttpClient, ChannelIsOpenedBeforeItSends) {
  user.onConnect = [this](IAWChannelHttpClient* channel) {
    user.channel = channel;
    EXPECT_EQ(user.Send("{}"), AW_ERROR_FAILURE);
    EXPECT_EQ(channel->OpenWithSink(nullptr), AW_ERROR_FAILURE);
  };
  Send();
  EXPECT_EQ(transport->wire, "");
}

TEST_F(HttpClient, NullSinkIsRefused) {
  EXPECT_EQ(client->Open("http://127.0.0.1/", nullptr, 0), AW_ERROR_FAILURE);
  RunReady();
  EXPECT_EQ(tcp.requests, 0);
}

TEST_F(HttpClient, ChannelThatNobodyTakesIsClosed) {
  user.onConnect = [](IAWChannelHttpClient*) {};
  Send();
  EXPECT_EQ(transport->disconnects, std::vector<long>{0});
  EXPECT_EQ(transport->GetReferences(), 1U);
}

// --- failures: each is told once ---

TEST_F(HttpClient, FailedConnectIsToldWithItsReason) {
  Open();
  tcp.Last().Complete(ECONNREFUSED, nullptr);
  EXPECT_EQ(user.calls, Calls{"connect 111"});
  EXPECT_EQ(user.sendResult, AW_ERROR_NOT_INITIALIZED);
  RunReady();
  EXPECT_EQ(user.calls, FailedWith(ECONNREFUSED));
  EXPECT_EQ(user.result, -ECONNREFUSED);
  EXPECT_EQ(user.answer, "");
}

TEST_F(HttpClient, BadUrlsAreToldAsFailedConnects) {
  Open("http://a b/");
  EXPECT_EQ(user.calls, FailedWith(EINVAL));
  EXPECT_EQ(user.result, -EINVAL);
  EXPECT_EQ(tcp.requests, 0);
}

TEST_F(HttpClient, ConnectorThatCannotBeMadeIsToldAsAFailedConnect) {
  tcp.createResult = AW_ERROR_FAILURE;
  Open();
  EXPECT_EQ(user.calls, FailedWith(ENOMEM));
}

TEST_F(HttpClient, RefusedSettingSendsNothing) {
  user.setting = "Content-Length: 5";
  Send();
  EXPECT_EQ(user.setResult, AW_ERROR_FAILURE);
  EXPECT_EQ(user.sendResult, AW_ERROR_FAILURE);
  ExpectFailure(EINVAL);
  EXPECT_EQ(transport->wire, "");
  EXPECT_TRUE(transport->offered.empty());
}

TEST_F(HttpClient, HeaderInjectionIsRefused) {
  for (const std::string setting :
       {"X: a\r\nHost: evil", "X: a\r", "X: a\nHost: evil", "POST / HTTP/1.1\r\nX: y"}) {
    user = User();
    user.setting = setting;
    transport = new FakeTcpTransport;
    Send();
    ExpectFailure(EINVAL);
    EXPECT_EQ(transport->wire, "") << setting;
  }
}

TEST_F(HttpClient, RefusedCredentialsSendNothingUntilGoodOnesAreSet) {
  EXPECT_EQ(client->SetInfo("name", "word\r\nX: y"), AW_ERROR_FAILURE);
  Send();
  EXPECT_EQ(user.setResult, AW_OK);
  ExpectFailure(EINVAL);
  EXPECT_EQ(transport->wire, "");

  EXPECT_EQ(client->SetInfo("a:b", "c"), AW_ERROR_FAILURE);
  EXPECT_EQ(client->SetInfo("Aladdin", "open sesame"), AW_OK);
  user = User();
  Send();
  EXPECT_NE(transport->wire.find("\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
            std::string::npos);
}

TEST_F(HttpClient, FailureOfTheSendIsTold) {
  transport->AnswerNext(EPIPE, 0);
  Send();
  EXPECT_EQ(user.sendResult, AW_OK);
  ExpectFailure(ECONNRESET);
}

TEST_F(HttpClient, AnswerThatIsThereCountsMoreThanAFailedSend) {
  transport->AnswerNext(EPIPE, 0);
  Open();
  tcp.Last().Complete(0, transport.Get());
  Answer(kAnswer);
  EXPECT_EQ(user.calls, kAnswered);
  EXPECT_EQ(user.result, 200);
}

TEST_F(HttpClient, FailureOfALaterSendIsTold) {
  transport->AnswerNext(AW_ERROR_PARTIAL_DATA, 10);
  transport->AnswerNext(AW_ERROR_NOT_INITIALIZED, 0);
  Send();
  transport->ReadyToSend();
  ExpectFailure(ECONNRESET);
}

TEST_F(HttpClient, EndsBeforeTheAnswerIsWholeAreTold) {
  for (const auto& [reason, error] : {std::pair(0, ECONNABORTED), std::pair(ECONNRESET, ECONNRESET),
                                      std::pair(ETIMEDOUT, ETIME), std::pair(10001, ECONNRESET)}) {
    user = User();
    transport = new FakeTcpTransport;
    Send();
    Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell");
    transport->End(reason);
    ExpectFailure(error);
  }
}

TEST_F(HttpClient, CutEndIsNoEndOfAnAnswerWithoutLength) {
  Send();
  Answer("HTTP/1.1 200 OK\r\n\r\nhell");
  transport->End(sslutils::AW_SSL_ERROR_CUT);
  ExpectFailure(sslutils::AW_SSL_ERROR_CUT);
}

TEST_F(HttpClient, GarbageIsTold) {
  Send();
  Answer("220 mail.example ESMTP\r\n\r\n");
  ExpectFailure(EPROTO);
}

TEST_F(HttpClient, AnswerBeyondALimitIsTold) {
  CAWHttpLimits limits;
  limits.bodyBytes = 4;
  EXPECT_EQ(client->SetLimits(limits), AW_OK);
  Send();
  Answer(kAnswer);
  ExpectFailure(EMSGSIZE);
}

// --- time limits ---

TEST_F(HttpClient, ConnectHasATimeLimit) {
  Open();
  clock.Advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(user.calls.empty());
  EXPECT_TRUE(tcp.Last().IsPending());
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(user.calls, FailedWith(ETIMEDOUT));
  EXPECT_EQ(tcp.Last().GetReferences(), 1U);  // let go of: that cancels
}

TEST_F(HttpClient, SendHasATimeLimit) {
  transport->AnswerNext(AW_ERROR_PARTIAL_DATA, 10);
  transport->AnswerNext(AW_ERROR_PARTIAL_DATA, 1);
  Send();
  clock.Advance(std::chrono::milliseconds(29999));
  transport->ReadyToSend();
  EXPECT_EQ(user.calls, Calls{"connect 0"});
  clock.Advance(std::chrono::milliseconds(1));
  ExpectFailure(ETIME);
}

TEST_F(HttpClient, AnswerHasATimeLimitAsAWhole) {
  Send();
  Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
  for (int seconds = 0; seconds < 59; ++seconds) {
    clock.Advance(std::chrono::seconds(1));
    Answer("x");
  }
  EXPECT_EQ(user.calls, Calls{"connect 0"});
  clock.Advance(std::chrono::seconds(1));
  ExpectFailure(ETIME);
}

TEST_F(HttpClient, TimeOfTheAnswerBeginsWhenTheRequestIsSent) {
  transport->AnswerNext(AW_ERROR_PARTIAL_DATA, 10);
  Send();
  clock.Advance(std::chrono::seconds(29));
  transport->ReadyToSend();
  clock.Advance(std::chrono::seconds(59));
  Answer(kAnswer);
  EXPECT_EQ(user.result, 200);
}

TEST_F(HttpClient, LimitsOfTheManagerAreThoseOfClientsMadeLater) {
  CAWHttpLimits limits;
  limits.connectMs = 50;
  IAWHttpManager::Instance()->SetLimits(limits);
  const auto restore = std::shared_ptr<void>(
      nullptr, [](void*) { IAWHttpManager::Instance()->SetLimits(CAWHttpLimits()); });
  Open();
  clock.Advance(std::chrono::milliseconds(51));
  EXPECT_TRUE(user.calls.empty());  // made before
  client = MakeClient();
  Open();
  clock.Advance(std::chrono::milliseconds(51));
  EXPECT_EQ(user.calls, FailedWith(ETIMEDOUT));
}

// --- ending early: no callback comes ---

TEST_F(HttpClient, SecondOpenDropsTheFirstWhereverItIs) {
  User second;
  const std::vector<std::function<void()>> steps = {
      [] {},
      [] { RunReady(); },
      [this] { tcp.Last().Complete(0, transport.Get()); },
      [this] { transport->Receive("HTTP/1.1 200 OK\r\n"); },
  };
  for (std::size_t count = 1; count <= steps.size(); ++count) {
    SCOPED_TRACE(count);
    user = User();
    second = User();
    transport = new FakeTcpTransport;
    ASSERT_EQ(client->Open("http://127.0.0.1:1/", &user, 0), AW_OK);
    for (std::size_t i = 0; i < count; ++i) steps[i]();
    const Calls before = user.calls;
    ASSERT_EQ(client->Open("http://127.0.0.1:2/", &second, 0), AW_OK);
    RunReady();
    EXPECT_EQ(tcp.Last().peer.GetPort(), 2);
    EXPECT_EQ(transport->disconnects.size(), count > 2 ? 1U : 0U);
    transport->Receive("\r\nhello");
    transport->End(0);
    clock.Advance(std::chrono::seconds(9));
    EXPECT_EQ(user.calls, before);

    const CAWAutoPtr<FakeTcpTransport> other(new FakeTcpTransport);
    tcp.Last().Complete(0, other.Get());
    other->Receive(std::string(kAnswer));
    EXPECT_EQ(second.calls, kAnswered);
    EXPECT_EQ(second.answer, "hello");
  }
}

TEST_F(HttpClient, LettingGoOfTheClientEndsTheRequest) {
  Send();
  client = nullptr;
  EXPECT_EQ(transport->disconnects, std::vector<long>{0});
  transport->Receive(std::string(kAnswer));
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(user.calls, Calls{"connect 0"});
}

TEST_F(HttpClient, LettingGoOfTheClientEndsTheConnect) {
  Open();
  client = nullptr;
  EXPECT_EQ(tcp.Last().GetReferences(), 1U);
  clock.Advance(std::chrono::hours(1));
  EXPECT_TRUE(user.calls.empty());
}

TEST_F(HttpClient, LettingGoOfTheChannelEndsTheRequest) {
  Send();
  user.channel = nullptr;
  EXPECT_EQ(transport->disconnects, std::vector<long>{0});
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(user.calls, Calls{"connect 0"});
}

TEST_F(HttpClient, DisconnectEndsTheRequestAlsoBeforeAFailureIsTold) {
  user.setting = "Host: x";
  Open();
  tcp.Last().Complete(0, transport.Get());
  EXPECT_EQ(user.channel->Disconnect(0), AW_OK);
  EXPECT_EQ(user.channel->Disconnect(0), AW_OK);
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(user.calls, Calls{"connect 0"});
  EXPECT_EQ(user.Send("x"), AW_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(user.channel->OpenWithSink(&user), AW_ERROR_FAILURE);
}

TEST_F(HttpClient, EverythingMayBeLetGoInsideOnReceive) {
  auto dying = std::make_unique<User>();
  dying->onReceive = [&] {
    client = nullptr;
    dying->channel->Disconnect(0);
    dying = nullptr;  // and with it the channel
  };
  ASSERT_EQ(client->Open("http://127.0.0.1/", dying.get(), 0), AW_OK);
  RunReady();
  tcp.Last().Complete(0, transport.Get());
  transport->Receive(std::string(kAnswer));
  EXPECT_EQ(dying, nullptr);
  EXPECT_EQ(transport->GetReferences(), 1U);
}

TEST_F(HttpClient, EverythingMayBeLetGoInsideOnConnect) {
  user.onConnect = [this](IAWChannelHttpClient*) { client = nullptr; };
  Send();
  EXPECT_EQ(user.calls, Calls{"connect 0"});
  EXPECT_EQ(transport->GetReferences(), 1U);
}

TEST_F(HttpClient, NextRequestMayBeginInsideOnReceive) {
  user.onReceive = [this] {
    user.onReceive = nullptr;
    EXPECT_EQ(client->Open("http://127.0.0.1:9/", &user, 0), AW_OK);
  };
  Send();
  Answer(kAnswer);
  tcp.Last().Complete(0, transport.Get());
  EXPECT_EQ(user.calls, (Calls{"connect 0", "receive", "connect 0"}));
}

TEST_F(HttpClient, DisconnectAndLettingGoAreAllowedOnAnyThread) {
  Send();
  std::thread([&] {
    user.channel->Disconnect(0);
    client = nullptr;
  }).join();
  transport->Receive(std::string(kAnswer));
  EXPECT_EQ(user.calls, Calls{"connect 0"});
  RunReady();
  EXPECT_EQ(transport->disconnects, std::vector<long>{0});
}

TEST_F(HttpClient, RequestMayBeOpenedOnAnyThread) {
  std::thread([&] { EXPECT_EQ(client->Open("http://127.0.0.1:7/", &user, 0), AW_OK); }).join();
  RunReady();
  tcp.Last().Complete(0, transport.Get());
  Answer(kAnswer);
  EXPECT_EQ(user.calls, kAnswered);
}

// --- names and TLS ---

template <class Condition>
bool Await(Condition&& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition() && std::chrono::steady_clock::now() < end) {
    RunReady();
    std::this_thread::yield();
  }
  return condition();
}

TEST_F(HttpClient, NamesAreLookedUpOffTheLoop) {
  Open("http://localhost:81/");
  ASSERT_TRUE(Await([&] { return tcp.requests != 0; }));
  EXPECT_EQ(tcp.Last().peer, keelbase::CAWInetAddr("127.0.0.1", 81));
}

TEST_F(HttpClient, NameThatDoesNotResolveIsToldAsAFailedConnect) {
  Open("http://no_such.invalid/");
  ASSERT_TRUE(Await([&] { return user.calls.size() == 3; }));
  EXPECT_EQ(user.calls, FailedWith(EADDRNOTAVAIL));
}

TEST_F(HttpClient, LookupThatNobodyWaitsForTellsNothing) {
  auto before = tcp.requests;
  do {  // now and then the lookup is quicker than we are
    before = tcp.requests;
    Open("http://localhost:81/");
  } while (tcp.requests != before);
  client = nullptr;
  client = MakeClient();
  Open("http://localhost:82/");
  ASSERT_TRUE(Await([&] { return tcp.requests != before; }));
  EXPECT_EQ(tcp.Last().peer.GetPort(), 82);
  EXPECT_EQ(tcp.requests, before + 1);
}

TEST_F(HttpClient, HttpsGoesOverTlsAndVerifies) {
  Open("https://127.0.0.1/a");
  EXPECT_EQ(tcp.requests, 0);
  ASSERT_EQ(tls.requests, 1);
  EXPECT_EQ(tls.Last().peer, keelbase::CAWInetAddr("127.0.0.1", 443));
  EXPECT_EQ(tls.Last().verify, 1);
  EXPECT_TRUE(tls.Last().hadServerName);
  const CAWAutoPtr<FakeTlsTransport> secure(new FakeTlsTransport);
  tls.Last().Complete(0, secure.Get());
  EXPECT_EQ(secure->wire.find("POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\n"), 0U);
  CAWMessageBlock block(kAnswer, std::string(kAnswer).size(), CAWMessageBlock::borrow);
  secure->Receive(block);
  EXPECT_EQ(user.calls, kAnswered);
  EXPECT_EQ(user.answer, "hello");
}

TEST_F(HttpClient, ReasonsOfTlsAreResults) {
  Open("https://127.0.0.1/");
  tls.Last().Complete(sslutils::AW_SSL_ERROR_CERTIFICATE_NAME, nullptr);
  RunReady();
  EXPECT_EQ(user.calls, FailedWith(sslutils::AW_SSL_ERROR_CERTIFICATE_NAME));
  EXPECT_EQ(user.result, -10113);
  EXPECT_EQ(shttp::DescribeHttpResult(user.result), sslutils::DescribeSSLResult(10113));
}

TEST(HttpResult, EachHasAText) {
  EXPECT_EQ(shttp::DescribeHttpResult(404), "HTTP status 404");
  for (const int error : {EINVAL, EPROTONOSUPPORT, EAFNOSUPPORT, EADDRNOTAVAIL, EAGAIN, ETIMEDOUT,
                          ETIME, ECONNABORTED, EPROTO, EMSGSIZE, ENOTSUP, ECONNREFUSED, ENOMEM})
    EXPECT_GT(shttp::DescribeHttpResult(-error).size(), 10U) << error;
}

}  // namespace
}  // namespace zarn::test
