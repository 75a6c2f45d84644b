// HttpFailures_test.cpp - whatever goes wrong is told once, with its reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "HttpUser.h"
#include "TraceLines.h"

namespace zarn::test {
namespace {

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

TEST_F(HttpClient, LackOfLocalPortsIsNotTakenForANameThatDoesNotResolve) {
  Open();
  tcp.Last().Complete(EADDRNOTAVAIL, nullptr);
  RunReady();
  EXPECT_EQ(user.calls, FailedWith(EADDRINUSE));
  EXPECT_EQ(user.result, -EADDRINUSE);
  user = User();
  Open("https://127.0.0.1/");
  tls.Last().Complete(EADDRNOTAVAIL, nullptr);
  RunReady();
  EXPECT_EQ(user.calls, FailedWith(EADDRINUSE));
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

TEST_F(HttpClient, WhatIsNotGoodOfARequestIsTraced) {
  const TraceLines trace;
  Open("http://a b/");
  user = User();
  user.setting = "PUT\nX: y\nHost: z";
  Send();
  client->SetInfo("a:b", "c");
  ASSERT_EQ(trace.Get().size(), 3U);
  EXPECT_EQ(trace.Get()[0].text, "an HTTP request is not sent: its url is not good");
  EXPECT_EQ(trace.Get()[1].text, "an HTTP request is not sent: line 3 of its setting is not good");
  EXPECT_EQ(trace.Get()[2].text, "HTTP: the user name or the password is not good");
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

// A request that is sent in two parts, the second or the first of which fails.
void FailPart(int part, FakeTcpTransport& transport, keelbase::AWResult failure) {
  if (part == 2) transport.AnswerNext(AW_ERROR_PARTIAL_DATA, 10);
  transport.AnswerNext(failure, 0);
}

TEST_F(HttpClient, FailureOfASendIsToldWithTheEndOfTheConnection) {
  for (const int part : {1, 2}) {
    user = User();
    transport = new FakeTcpTransport;
    FailPart(part, *transport, EPIPE);
    Send();
    transport->ReadyToSend();
    RunReady();
    EXPECT_EQ(user.sendResult, AW_OK);
    EXPECT_EQ(user.calls, Calls{"connect 0"});
    transport->End(EPIPE);
    ExpectFailure(ECONNRESET);
  }
}

TEST_F(HttpClient, AnswerThatIsThereCountsMoreThanAFailedSend) {
  for (const int part : {1, 2}) {
    user = User();
    transport = new FakeTcpTransport;
    FailPart(part, *transport, ECONNRESET);
    Send();
    transport->ReadyToSend();
    RunReady();
    transport->ReadyToSend();  // nothing is left to send
    Answer(kAnswer);
    EXPECT_EQ(user.calls, kAnswered);
    EXPECT_EQ(user.result, 200);
  }
}

TEST_F(HttpClient, FailureOfASendThatEndsNoConnectionIsToldAtOnce) {
  for (const int part : {1, 2}) {
    for (const auto failure : {AW_ERROR_FAILURE, AW_ERROR_NOT_INITIALIZED}) {
      user = User();
      transport = new FakeTcpTransport;
      FailPart(part, *transport, failure);
      Send();
      transport->ReadyToSend();
      ExpectFailure(ECONNRESET);
    }
  }
}

TEST_F(HttpClient, EndThatIsNeverToldAfterAFailedSendIsNotAwaitedForEver) {
  transport->AnswerNext(EPIPE, 0);
  Send();
  clock.Advance(std::chrono::milliseconds(CAWHttpLimits().sendMs));
  ExpectFailure(ETIME);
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

TEST(HttpResult, EachHasAText) {
  EXPECT_EQ(shttp::DescribeHttpResult(404), "HTTP status 404");
  for (const int error :
       {EINVAL, EPROTONOSUPPORT, EAFNOSUPPORT, EADDRNOTAVAIL, EADDRINUSE, EAGAIN, ETIMEDOUT, ETIME,
        ECONNABORTED, EPROTO, EMSGSIZE, ENOTSUP, ECONNREFUSED, ENOMEM})
    EXPECT_GT(shttp::DescribeHttpResult(-error).size(), 10U) << error;
}

}  // namespace
}  // namespace zarn::test
