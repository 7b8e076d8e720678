// zylHttpGet against a real server on 127.0.0.1, and its missing inputs.
#include "functions/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "OZKernel.h"
#include "functions/base/status.h"
#include "recording_channel.h"
#include "support/http_test_server.h"

namespace {

using zyltest::HttpRoute;
using zyltest::HttpTestServer;

class HttpGetTest : public testing::Test {
 protected:
  // A proxy set for the machine must not stand between the client and the
  // test server.
  static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }

  HttpTestServer server_{{
      {"/hello", {200, "hello", ""}},
      {"/empty", {200, "", ""}},
      {"/unicode", {200, "caf\xc3\xa9 \xe2\x82\xac", ""}},
      {"/latin1", {200, "caf\xe9", ""}},
      {"/unauthorized", {401, "who are you", "WWW-Authenticate: Basic realm=\"test\"\r\n"}},
      {"/moved", {302, "", "Location: /hello\r\n"}},
      {"/to-file", {302, "", "Location: file:///etc/hostname\r\n"}},
      {"/loop", {302, "", "Location: /loop\r\n"}},
  }};

  zyltest::CallResult Get(const std::string& url, int timeout = 5000) {
    return zyltest::Run(function_,
                        "{\"url\":\"" + url + "\",\"timeout\":" + std::to_string(timeout) + "}");
  }

  ZYL::HttpGet function_;
};

TEST_F(HttpGetTest, AnswersTheBodyOfASuccessfulGet) {
  struct Case {
    std::string url;
    std::string answer;
  };
  const Case cases[] = {
      {server_.Url("/hello"), R"({"response":"hello"})"},
      {server_.Url("/empty"), R"({"response":""})"},
      {server_.Url("/unicode"), "{\"response\":\"caf\xc3\xa9 \xe2\x82\xac\"}"},
      {server_.Url("/moved"), R"({"response":"hello"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const zyltest::CallResult result = Get(c.url);
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
    EXPECT_EQ(result.text(), c.answer);
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(HttpGetTest, AnswersTheClientsCodeWhenTheGetFails) {
  struct Case {
    std::string url;
    int timeout;
    int code;
  };
  const Case cases[] = {
      {server_.Url("/missing"), 5000, 22},       // 404
      {server_.Url("/unauthorized"), 5000, 22},  // 401 with a challenge
      {"http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) + "/", 5000, 7},
      {server_.Url("/silent"), 200, 28},
      {"file:///etc/hostname", 5000, 1},
      {server_.Url("/to-file"), 5000, 1},  // a redirect is held to the same schemes
      {server_.Url("/loop"), 5000, 47},
      {server_.Url("/latin1"), 5000, 61},  // not UTF-8 text
      {"not a url", 5000, 3},
      {server_.Url("/hello") + "\\u0000.elsewhere", 5000, 3},  // cut at the NUL, it would differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const zyltest::CallResult result = Get(c.url, c.timeout);
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kError);
    EXPECT_EQ(result.text(),
              "{\"errorCode\":" + std::to_string(c.code) + ",\"error\":\"An error occurred\"}");
    EXPECT_EQ(result.status, ZYL::E_FAIL);
  }
}

TEST_F(HttpGetTest, EndsWithoutAnAnswerWhenAnInputCannotBeRead) {
  const std::string url = server_.Url("/hello");
  const std::string cases[] = {
      "{}",
      R"({"timeout":1000})",
      R"({"url":")" + url + "\"}",
      R"({"url":")" + url + R"(","timeout":"1000"})",
      R"({"url":42,"timeout":1000})",
  };
  for (const std::string& inputs : cases) {
    SCOPED_TRACE(inputs);
    const zyltest::CallResult result = zyltest::Run(function_, inputs);
    EXPECT_FALSE(result.answered());
    EXPECT_EQ(result.status, ZYL::E_FAIL);
  }
}

TEST_F(HttpGetTest, ATimeOutOfZeroOrLessSetsNoLimit) {
  for (int timeout : {0, -1}) {
    SCOPED_TRACE(timeout);
    EXPECT_EQ(Get(server_.Url("/hello"), timeout).text(), R"({"response":"hello"})");
  }
}

TEST_F(HttpGetTest, ClientsOnManyThreadsAtOnceEachGetTheirOwnBody) {
  constexpr int kThreads = 8;
  std::vector<int> results(kThreads, -1);
  std::vector<VelUnicodeString> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    const VelUnicodeString url(server_.Url(i % 2 == 0 ? "/hello" : "/unicode"));
    threads.emplace_back([&, i, url] { results[i] = OZ::HttpClient().Get(url, bodies[i], 5000); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], 0);
    EXPECT_EQ(bodies[i].Utf8(), i % 2 == 0 ? "hello" : "caf\xc3\xa9 \xe2\x82\xac");
  }
}

TEST(HttpClient, LeavesTheResponseUntouchedOnFailure) {
  VelUnicodeString response("before");
  EXPECT_EQ(OZ::HttpClient().Get(VelUnicodeString("file:///etc/hostname"), response, 1000), 1);
  EXPECT_EQ(response.Utf8(), "before");
}

}  // namespace
