// Our headers in front of the data: they come back as they went, a front
// that breaks a bound or runs short is refused whole, and over NATS data
// that only looks like a front arrives as it was sent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "remote/compact_headers.h"
#include "remote/nats_connection.h"
#include "support/nats_test_server.h"

namespace {

using zylruntime::remote::Headers;
using zylruntime::remote::InMessage;
using zylruntime::remote::kCompactMarker;
using zylruntime::remote::ReadCompact;
using zylruntime::remote::WriteCompact;

const std::string kMarker(1, static_cast<char>(kCompactMarker));

TEST(CompactHeaders, ComeBackAsTheyWent) {
  const Headers headers = {{"Zyl-Function", "zylEchoParameters"},
                           {"Zyl-Empty", ""},
                           {"Zyl-Bytes", std::string("a\0\r\n:\xFF", 6)},
                           {std::string(255, 'n'), std::string(65535, 'v')}};
  for (const std::string& data : {std::string(), std::string("{}"), kMarker + "\x01"}) {
    std::string framed;
    ASSERT_TRUE(WriteCompact(headers, data, &framed));
    Headers read;
    std::string_view rest;
    ASSERT_TRUE(ReadCompact(framed, &read, &rest));
    EXPECT_EQ(read, headers);
    EXPECT_EQ(rest, data);
  }
  // No marker: data alone, whatever it holds.
  Headers none;
  std::string_view rest;
  ASSERT_TRUE(ReadCompact("{\"a\":1}", &none, &rest));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(rest, "{\"a\":1}");
}

TEST(CompactHeaders, WritingRefusesWhatTheLengthsCannotTell) {
  std::string framed;
  EXPECT_FALSE(WriteCompact(Headers(17, {"a", "b"}), "", &framed));
  EXPECT_FALSE(WriteCompact({{"", "b"}}, "", &framed));
  EXPECT_FALSE(WriteCompact({{std::string(256, 'n'), "b"}}, "", &framed));
  EXPECT_FALSE(WriteCompact({{"a", std::string(65536, 'v')}}, "", &framed));
}

TEST(CompactHeaders, ABadFrontIsRefusedWhole) {
  const struct {
    const char* what;
    std::string front;
  } cases[] = {
      {"the marker alone", kMarker},
      {"more headers than allowed", kMarker + "\x11"},
      {"a count past the end", kMarker + std::string("\x02\x01\x01\x00"
                                                     "ab",
                                                     6)},
      {"an empty name", kMarker + std::string("\x01\x00\x01\x00"
                                              "b",
                                              5)},
      {"lengths cut short", kMarker + std::string("\x01\x01\x01", 3)},
      {"a value past the end", kMarker + std::string("\x01\x01\xFF\xFF"
                                                     "ab",
                                                     6)},
      {"a name past the end", kMarker + std::string("\x01\xFF\x00\x00"
                                                    "abc",
                                                    7)},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    Headers headers = {{"kept", "1"}};
    std::string_view data = "untouched";
    EXPECT_FALSE(ReadCompact(bad.front, &headers, &data));
    EXPECT_EQ(headers, (Headers{{"kept", "1"}}));
    EXPECT_EQ(data, "untouched");
  }
}

// Through a server: headers and data as sent, and data that begins with
// the marker unchanged.
TEST(CompactHeaders, OverNats) {
  zylnettest::NatsTestServer server;
  zylruntime::RemoteOptions options;
  options.urls = {server.url()};
  options.host = "front";
  std::string error;
  auto connection = zylruntime::remote::NatsConnection::Connect(options, "front", &error);
  ASSERT_TRUE(connection) << error;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Headers, std::string>> heard;
  ASSERT_TRUE(connection->Subscribe(
      "front.test",
      [&](const InMessage& message) {
        std::lock_guard<std::mutex> hold(mutex);
        heard.emplace_back(message.headers, std::string(message.data));
        changed.notify_all();
      },
      &error))
      << error;
  ASSERT_TRUE(connection->Flush(2000));
  const std::string looks_like_a_front = kMarker +
                                         "\x01\x01\x00\x00"
                                         "a";
  const std::vector<zylruntime::remote::OutMessage> sent = {
      {"front.test", "", {{"Zyl-Answer", "success"}, {"Zyl-Status", "0"}}, "{}"},
      {"front.test", "", {}, looks_like_a_front},
      {"front.test", "", {}, "{}"},
      // For peers other than ours: as NATS headers, read back alike.
      {"front.test", "", {{"Zyl-Answer", "probe"}}, "{}", false, true},
  };
  for (const auto& message : sent) ASSERT_TRUE(connection->Publish(message));
  ASSERT_TRUE(connection->Flush(2000));
  std::unique_lock<std::mutex> hold(mutex);
  ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10),
                               [&] { return heard.size() == sent.size(); }));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(heard[i].first, sent[i].headers) << i;
    EXPECT_EQ(heard[i].second, sent[i].data) << i;
  }
}

}  // namespace
