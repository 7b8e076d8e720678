// The node kernel's HTTP client: one GET, synchronous.
#pragma once

#include "VelUnicodeString.h"

namespace OZ {

// Fetches resources over http and https only, redirects included (up to
// kMaxRedirects of them). Each Get is independent: one client, or many, may be
// used from many threads at once.
class HttpClient {
 public:
  static constexpr int kMaxRedirects = 10;

  // GETs `url` within `timeout` milliseconds of wall time for the whole
  // request (0 or less: no limit of its own). Returns 0 with the body in
  // `response`, or a libcurl error code with `response` untouched: 1 for a
  // scheme other than http and https, 7 when the server cannot be reached,
  // 22 for an HTTP status of 400 or more, 28 on time-out, 47 past the
  // redirect cap, 61 for a body that is not UTF-8 text.
  int Get(const VelUnicodeString& url, VelUnicodeString& response, int timeout);
};

}  // namespace OZ
