// RequestHead_test.cpp - settings, credentials, and the bytes that go before a body.
#include "RequestHead.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zarn::test {
namespace {

using shttp::AreGood;
using shttp::Credentials;
using shttp::ParseSetting;
using shttp::Setting;
using shttp::Url;
using shttp::WriteHead;

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Head(const std::string& setting, std::size_t bodySize,
                 const Credentials& credentials = {}) {
  Setting parsed;
  EXPECT_EQ(ParseSetting(setting, parsed), 0U) << setting;
  Url url;
  EXPECT_EQ(shttp::ParseUrl("http://host:81/a?b", url), 0);
  return WriteHead(url, parsed, credentials, bodySize);
}

bool Has(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

// --- settings ---

TEST(SettingText, GoodOnesAreTaken) {
  const std::vector<std::tuple<std::string, std::string, Fields>> table = {
      {"", "POST", {}},
      {"GET", "GET", {}},
      {"GET\n", "GET", {}},
      {"M-SEARCH", "M-SEARCH", {}},
      {"X: y", "POST", {{"X", "y"}}},
      {"X: y\n", "POST", {{"X", "y"}}},
      {"X:y", "POST", {{"X", "y"}}},
      {"X:   y z  ", "POST", {{"X", "y z"}}},
      {"X:", "POST", {{"X", ""}}},
      {"X:    ", "POST", {{"X", ""}}},
      {"PUT\nX: y\nX: z", "PUT", {{"X", "y"}, {"X", "z"}}},
      {"GET: y", "POST", {{"GET", "y"}}},
      {"X: a:b:c", "POST", {{"X", "a:b:c"}}},
      {"X: \xc3\xa4", "POST", {{"X", "\xc3\xa4"}}},
      {"Hostess: y", "POST", {{"Hostess", "y"}}},
  };
  for (const auto& [text, method, fields] : table) {
    Setting setting;
    ASSERT_EQ(ParseSetting(text, setting), 0U) << text;
    EXPECT_EQ(setting.method, method) << text;
    EXPECT_EQ(setting.fields, fields) << text;
  }
}

TEST(SettingText, BadOnesAreRefusedWhole) {
  std::vector<std::string> table = {
      "\n",
      "\n\n",
      "get",
      "GET POST",
      "G\xc3\x84T",
      "CONNECT",
      "GET\n\nX: y",
      "X: y\n\n",
      "X: y\nGET",
      "GET\nPUT",
      "X y",
      ": y",
      " X: y",
      "X : y",
      "X\tY: z",
      "X: a\tb",
      "X: a\rb",
      "X: y\r\n",
      "X: \x7f",
      "X(: y",
      "X\xc3\xa4: y",
      "X: \x1b[1m",
      "GET /other",
      "GET\r",
      std::string("X: a\0b", 6),
      std::string(33, 'A'),
      std::string("GET\0", 4),
      "X: " + std::string(32768, 'y'),
  };
  for (const char* name : {"Host", "host", "HOST", "Content-Length", "content-length",
                           "Transfer-Encoding", "Connection", "Upgrade"}) {
    table.push_back(std::string(name) + ": x");
    table.push_back("GET\nX: y\n" + std::string(name) + ":");
  }
  for (const std::string& text : table) {
    Setting setting;
    setting.method = "BEFORE";
    EXPECT_NE(ParseSetting(text, setting), 0U) << text;
    EXPECT_EQ(setting.method, "BEFORE") << text;
  }
}

TEST(SettingText, FirstBadLineIsNamed) {
  Setting setting;
  EXPECT_EQ(ParseSetting("put", setting), 1U);
  EXPECT_EQ(ParseSetting("PUT\nX: y\nX y\n\n", setting), 3U);
  EXPECT_EQ(ParseSetting("PUT\nX: y\n\n", setting), 3U);
  EXPECT_EQ(ParseSetting("PUT\nX: " + std::string(32761, 'y'), setting), 0U);
  EXPECT_EQ(ParseSetting("PUT\nX: " + std::string(32761, 'y') + "\nY: z", setting), 3U);
  EXPECT_EQ(ParseSetting("PUT\nX: " + std::string(32762, 'y'), setting), 2U);
}

TEST(CredentialTexts, ControlCharactersAColonInTheNameAndLengthAreRefused) {
  EXPECT_TRUE(AreGood({"", ""}));
  EXPECT_TRUE(AreGood({"us er", "wo:rd \xc3\xa4"}));
  for (const std::string bad : {"\r", "\n", "\x01", "\x7f", "\t"}) {
    EXPECT_FALSE(AreGood({"a" + bad, "b"}));
    EXPECT_FALSE(AreGood({"a", "b" + bad}));
  }
  EXPECT_FALSE(AreGood({std::string(1, '\0'), "b"}));
  EXPECT_FALSE(AreGood({"a:b", "c"}));
  EXPECT_FALSE(AreGood({std::string(4097, 'a'), "b"}));
  EXPECT_FALSE(AreGood({"a", std::string(4097, 'b')}));
}

// --- heads ---

TEST(RequestHead, EmptySettingIsAPostOfJson) {
  EXPECT_EQ(Head("", 12),
            "POST /a?b HTTP/1.1\r\nHost: host:81\r\nUser-Agent: zarnutils/1.0.0\r\n"
            "Accept-Encoding: gzip\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
            "Connection: close\r\n\r\n");
}

TEST(RequestHead, NoBodyHasNoLengthUnlessTheMethodMeansOne) {
  for (const std::string method : {"GET", "HEAD", "DELETE", "OPTIONS"}) {
    const std::string head = Head(method, 0);
    EXPECT_EQ(head.find(method + " /a?b HTTP/1.1\r\n"), 0U);
    EXPECT_EQ(head.find("Content-"), std::string::npos) << head;
  }
  for (const std::string method : {"POST", "PUT", "PATCH"}) {
    EXPECT_TRUE(Has(Head(method, 0), "Content-Length: 0"));
    EXPECT_EQ(Head(method, 0).find("Content-Type"), std::string::npos);
  }
  EXPECT_TRUE(Has(Head("DELETE", 1), "Content-Length: 1"));
}

TEST(RequestHead, FieldsOfTheSettingReplaceOurs) {
  const std::string head =
      Head("PUT\ncontent-type: text/plain\nuser-agent: me\naccept-encoding: identity\nX: 1\nX: 2",
           3, {"a", "b"});
  for (const char* line :
       {"content-type: text/plain", "user-agent: me", "accept-encoding: identity", "X: 1", "X: 2"})
    EXPECT_TRUE(Has(head, line)) << head;
  for (const char* ours : {"application/json", "zarnutils", "gzip"})
    EXPECT_EQ(head.find(ours), std::string::npos) << head;
}

TEST(RequestHead, CredentialsAreBasicAuthentication) {
  EXPECT_TRUE(Has(Head("", 0, {"Aladdin", "open sesame"}),
                  "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
  EXPECT_TRUE(Has(Head("", 0, {"a", ""}), "Authorization: Basic YTo="));
  EXPECT_EQ(Head("", 0).find("Authorization"), std::string::npos);
  const std::string own = Head("Authorization: Bearer x", 0, {"a", "b"});
  EXPECT_TRUE(Has(own, "Authorization: Bearer x"));
  EXPECT_EQ(own.find("Basic"), std::string::npos);
}

TEST(RequestHead, LongestSettingIsWrittenWhole) {
  const std::string value(32768 - 3, 'v');
  EXPECT_TRUE(Has(Head("X: " + value, 0), "X: " + value));
}

}  // namespace
}  // namespace zarn::test
