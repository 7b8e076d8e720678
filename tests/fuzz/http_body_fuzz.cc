// Any body, under any content encoding and framing, served from a loopback
// server to the HTTP client: answered or refused, never a crash, never more
// than the cap, and a failed request leaves the response untouched.
//
// Input: one byte choosing the encoding, one the framing, one the chunk size
// of chunked framing, then the body as sent on the wire.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "OZKernel.h"
#include "support/http_test_server.h"

namespace {

constexpr std::size_t kCap = 256 * 1024;  // small, so that bombs stay cheap
constexpr int kTimeoutMs = 10000;

const char* const kEncodings[] = {
    nullptr, "identity", "gzip", "deflate", "br", "zstd", "gzip, deflate", "x-unknown",
};

enum Framing { kLength, kChunked, kUntilClose, kLengthTooLong, kFramings };

std::string Reply(std::uint8_t encoding, Framing framing, std::size_t chunk,
                  std::string_view body) {
  std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  if (const char* name = kEncodings[encoding % std::size(kEncodings)]) {
    reply += "Content-Encoding: " + std::string(name) + "\r\n";
  }
  switch (framing) {
    case kLength:
      reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      reply += body;
      break;
    case kLengthTooLong:
      reply += "Content-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n";
      reply += body;
      break;
    case kChunked:
      reply += "Transfer-Encoding: chunked\r\n\r\n";
      for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view part = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
        reply += size;
        reply += part;
        reply += "\r\n";
      }
      reply += "0\r\n\r\n";
      break;
    default:
      reply += "\r\n";
      reply += body;
      break;
  }
  return reply;
}

zyltest::HttpTestServer& Server() {
  static zyltest::HttpTestServer server({});
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("no_proxy", "127.0.0.1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto framing = static_cast<Framing>(data[1] % kFramings);
  const std::size_t chunk = data[2] == 0 ? 1 : data[2];
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);
  Server().SetRoute("/fuzz", zyltest::HttpRoute::Raw(Reply(data[0], framing, chunk, body)));

  const VelUnicodeString untouched("untouched");
  VelUnicodeString response = untouched;
  const int result =
      OZ::HttpClient(kCap).Get(VelUnicodeString(Server().Url("/fuzz")), response, kTimeoutMs);
  // The scheme guard, loading libcurl, memory and interruption are not what
  // a body can bring about.
  if (result == 1 || result == 2 || result == 27 || result == 42) std::abort();
  if (result != 0) {
    if (response != untouched) std::abort();
    return 0;
  }
  if (response.Utf8().size() > kCap) std::abort();
  const bool plain = data[0] % std::size(kEncodings) <= 1;
  if (plain && framing != kLengthTooLong && response.Utf8() != body) std::abort();
  return 0;
}
