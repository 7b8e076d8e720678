// zylHttpGet against a real server on 127.0.0.1: bodies, failure codes, the
// body cap, interruption, and its missing inputs.
#include "functions/http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "OZKernel.h"
#include "functions/base/status.h"
#include "recording_channel.h"
#include "support/http_test_server.h"

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using zyltest::HttpRoute;
using zyltest::HttpTestServer;

constexpr std::size_t kCap = 1 << 20;  // the body cap the cap tests set

// `repeat` copies of `data`, gzip-compressed.
std::string Gzip(std::string_view data, std::size_t repeat = 1) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_RLE);
  std::string out;
  char buffer[1 << 16];
  for (std::size_t i = 0; i < repeat; ++i) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof(buffer);
      deflate(&stream, flush);
      out.append(buffer, sizeof(buffer) - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

// A reply that ends when the connection does, with no length announced.
std::string Unannounced(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// The process's peak resident memory so far, in bytes.
std::size_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

const std::string kGzip = "Content-Encoding: gzip\r\n";

class HttpGetTest : public testing::Test {
 protected:
  // A proxy set for the machine must not stand between the client and the
  // test server.
  static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1", 1); }

  HttpTestServer server_{{
      {"/hello", {200, "hello", ""}},
      {"/empty", {200, "", ""}},
      {"/unicode", {200, "caf\xc3\xa9 \xe2\x82\xac", ""}},
      {"/gzip", {200, Gzip("hello"), kGzip}},
      {"/latin1", {200, "caf\xe9", ""}},
      {"/broken-gzip", {200, "not gzip at all", kGzip}},
      // A brotli decoder that fails reports a write error of its own.
      {"/broken-brotli", HttpRoute::Raw("HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n"
                                        "Content-Length: 4\r\n\r\n\374ho")},
      {"/unauthorized", {401, "who are you", "WWW-Authenticate: Basic realm=\"test\"\r\n"}},
      {"/moved", {302, "", "Location: /hello\r\n"}},
      {"/to-file", {302, "", "Location: file:///etc/hostname\r\n"}},
      {"/to-gopher", {301, "", "Location: gopher://127.0.0.1/\r\n"}},
      {"/loop", {302, "", "Location: /loop\r\n"}},
      {"/http09", HttpRoute::Raw("hello, no status line\r\n")},
      {"/to-http09", {302, "", "Location: /http09\r\n"}},
      {"/switching", HttpRoute::Raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n"
                                    "Connection: Upgrade\r\n\r\nraw bytes")},
      {"/informational-only", HttpRoute::Raw("HTTP/1.1 199 Odd\r\nContent-Length: 2\r\n\r\nhi")},
      {"/early-hints-only", HttpRoute::Raw("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n")},
      {"/cut-short", HttpRoute::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part")},
      {"/cut-short-chunked", HttpRoute::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                            "\r\n5\r\nhello\r\n")},
      {"/nowhere", {302, "moved, but not said where", ""}},
  }};

  zyltest::CallResult Get(const std::string& url, int timeout = 5000) {
    return zyltest::Run(function_,
                        "{\"url\":\"" + url + "\",\"timeout\":" + std::to_string(timeout) + "}");
  }

  static void ExpectErrorCode(const zyltest::CallResult& result, int code) {
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kError);
    EXPECT_EQ(result.text(),
              "{\"errorCode\":" + std::to_string(code) + ",\"error\":\"An error occurred\"}");
    EXPECT_EQ(result.status, ZYL::E_FAIL);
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
      {server_.Url("/gzip"), R"({"response":"hello"})"},
      {server_.Url("/moved"), R"({"response":"hello"})"},
      {server_.Url("/nowhere"), R"({"response":"moved, but not said where"})"},  // no Location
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

// Code 1 says that the scheme guard refused a URL, and nothing else does.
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
      {"gopher://127.0.0.1/", 5000, 1},
      {server_.Url("/to-file"), 5000, 1},  // a redirect is held to the same schemes
      {server_.Url("/to-gopher"), 5000, 1},
      {server_.Url("/loop"), 5000, 47},
      {server_.Url("/http09"), 5000, 8},
      {server_.Url("/to-http09"), 5000, 8},
      {server_.Url("/switching"), 5000, 8},  // a final 1xx: no answer to a GET
      {server_.Url("/informational-only"), 5000, 8},
      {server_.Url("/latin1"), 5000, 61},  // not UTF-8 text
      {server_.Url("/broken-gzip"), 5000, 61},
      {server_.Url("/broken-brotli"), 5000, 61},
      {server_.Url("/early-hints-only"), 5000, 52},  // interim replies, then nothing
      {server_.Url("/cut-short"), 5000, 18},
      {server_.Url("/cut-short-chunked"), 5000, 18},
      {"https" + server_.Url("/hello").substr(4), 5000, 35},  // plain HTTP answers the handshake
      {"not a url", 5000, 3},
      {server_.Url("/hello") + "\\u0000.elsewhere", 5000, 3},  // cut at the NUL, it would differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ExpectErrorCode(Get(c.url, c.timeout), c.code);
  }
}

TEST_F(HttpGetTest, SaysWhoAsks) {
  ASSERT_EQ(Get(server_.Url("/hello")).kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_NE(server_.LastHead().find("\r\nUser-Agent: "s + OZ::HttpClient::kUserAgent + "\r\n"),
            std::string::npos)
      << server_.LastHead();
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

// Without a time-out a silent server would hold the call for ever: it must
// end within a second of its interruption, whether that came before the
// call or while it waited.
TEST_F(HttpGetTest, AnInterruptedCallEndsWithCode42) {
  for (const int interrupt_after : {0, 300}) {
    SCOPED_TRACE(interrupt_after);
    auto sink = std::make_shared<zyltest::RecordingSink>();
    ZYL::Channel channel = zylplatform::MakeChannel(sink);
    Clock::time_point interrupted_at = Clock::now();
    sink->interrupted = interrupt_after == 0;
    std::atomic<bool> returned{false};
    std::thread interrupter([&] {
      if (interrupt_after > 0) {
        OZ::sleep(interrupt_after);
        interrupted_at = Clock::now();
        sink->interrupted = true;
      }
      // A call deaf to the interruption is ended another way: the test then
      // fails on its answer instead of hanging.
      for (int step = 0; step < 100 && !returned; ++step) OZ::sleep(100);
      server_.ReleaseSilent();
    });
    const long status = function_.OnCall(
        zyltest::Record("{\"url\":\"" + server_.Url("/silent") + "\",\"timeout\":0}"), channel);
    const Clock::time_point ended = Clock::now();
    returned = true;
    interrupter.join();
    EXPECT_EQ(status, ZYL::E_FAIL);
    ASSERT_TRUE(sink->answer().has_value());
    EXPECT_EQ(sink->answer()->record.ExportToUtf8(),
              R"({"errorCode":42,"error":"An error occurred"})");
    EXPECT_LT(ended - interrupted_at, std::chrono::seconds(1));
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

// The cap is set through the environment, as a host would set it.
class HttpBodyCapTest : public HttpGetTest {
 protected:
  void SetUp() override {
    setenv(OZ::HttpClient::kMaxBodyVariable, std::to_string(kCap).c_str(), 1);
  }
  void TearDown() override { unsetenv(OZ::HttpClient::kMaxBodyVariable); }
};

TEST_F(HttpBodyCapTest, ABodyPastTheCapFailsWithCode63) {
  // A gzip stream of empty blocks decodes to nothing: only the count on the
  // wire can stop it.
  std::string empty_blocks = "\x1f\x8b\x08\0\0\0\0\0\0\x03"s;
  while (empty_blocks.size() <= 2 * kCap) empty_blocks += "\0\0\0\xff\xff"s;
  struct Case {
    std::string path;
    HttpRoute route;
    int code;  // 0: the whole body is answered
  };
  const Case cases[] = {
      {"/at-cap", {200, std::string(kCap, 'a')}, 0},
      {"/past-cap", {200, std::string(kCap + 1, 'a')}, 63},
      {"/past-cap-unannounced", HttpRoute::Raw(Unannounced("", std::string(kCap + 1, 'a'))), 63},
      {"/gzip-at-cap", {200, Gzip(std::string(kCap, 'a')), kGzip}, 0},
      {"/gzip-past-cap", {200, Gzip(std::string(kCap + 1, 'a')), kGzip}, 63},
      {"/endless-empty-blocks", HttpRoute::Raw(Unannounced(kGzip, empty_blocks)), 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server_.SetRoute(c.path, c.route);
    const zyltest::CallResult result = Get(server_.Url(c.path));
    if (c.code != 0) {
      ExpectErrorCode(result, c.code);
      continue;
    }
    ASSERT_TRUE(result.answered());
    std::string response;
    ASSERT_GE(result.record().ReadString("response", response), 0);
    EXPECT_EQ(response, std::string(kCap, 'a'));
  }
}

// 64 KiB on the wire that would decode to 64 MiB: decoding must stop at the
// cap, not after the whole body.
TEST_F(HttpBodyCapTest, ACompressedBombStopsAtTheCap) {
  server_.SetRoute("/bomb", {200, Gzip(std::string(1 << 20, '\0'), 64), kGzip});
  const std::size_t before = PeakMemory();
  ExpectErrorCode(Get(server_.Url("/bomb")), 63);
  EXPECT_LT(PeakMemory() - before, std::size_t{32} << 20);
}

TEST(HttpClient, TakesTheBodyCapFromTheEnvironment) {
  constexpr std::size_t kDefault = OZ::HttpClient::kDefaultMaxBodyBytes;
  struct Case {
    const char* value;  // null: unset
    std::size_t cap;
  };
  const Case cases[] = {
      {nullptr, kDefault}, {"2048", 2048}, {"0", kDefault},   {"-5", kDefault},
      {"12x", kDefault},   {"", kDefault}, {"1e6", kDefault}, {"99999999999999999999999", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      setenv(OZ::HttpClient::kMaxBodyVariable, c.value, 1);
    } else {
      unsetenv(OZ::HttpClient::kMaxBodyVariable);
    }
    EXPECT_EQ(OZ::HttpClient().max_body_bytes(), c.cap);
  }
  unsetenv(OZ::HttpClient::kMaxBodyVariable);
}

TEST(HttpClient, LeavesTheResponseUntouchedOnFailure) {
  VelUnicodeString response("before");
  EXPECT_EQ(OZ::HttpClient().Get(VelUnicodeString("file:///etc/hostname"), response, 1000), 1);
  EXPECT_EQ(response.Utf8(), "before");
}

}  // namespace
