// The node kernel's HTTP client: one GET, synchronous.
#pragma once

#include <cstddef>
#include <functional>

#include "VelUnicodeString.h"

namespace OZ {

// Fetches resources over http and https only, redirects included (up to
// kMaxRedirects of them). Each Get is independent: one client, or many, may be
// used from many threads at once.
class HttpClient {
 public:
  static constexpr int kMaxRedirects = 10;
  // The most body bytes a response may bring, on the wire and once decoded.
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;
  // The environment variable that overrides kDefaultMaxBodyBytes: a positive
  // decimal number of bytes. The client reads it when it is made.
  static constexpr char kMaxBodyVariable[] = "ZYL_HTTP_MAX_BODY";

  // Asked on the calling thread at least every 100 ms while a request runs;
  // true ends the request. Must not throw.
  using Interrupted = std::function<bool()>;

  // A client whose body cap comes from kMaxBodyVariable, or is the default
  // when the variable is unset or unusable (then said once on standard error).
  HttpClient();
  // A client with a cap of its own.
  explicit HttpClient(std::size_t max_body_bytes) : max_body_bytes_(max_body_bytes) {}

  // GETs `url` within `timeout` milliseconds of wall time for the whole
  // request, redirects included (0 or less: no limit of its own). Returns 0
  // with the body in `response`, or a libcurl error code with `response`
  // untouched:
  //   1  a scheme other than http and https, in the URL or in a redirect's
  //      target: refused before the request to it goes out, and never else;
  //   2  libcurl cannot be loaded;  3  not a URL;  7  the server cannot be
  //   reached;  8  a reply that is no final HTTP answer (HTTP/0.9, a final 1xx
  //   status);  22  an HTTP status of 400 or more;  28  time-out;
  //   42  `interrupted` said so;  47  past the redirect cap;  61  a body that
  //   cannot be decoded, or that is not UTF-8 text;  63  a body longer than
  //   the cap, counted on the wire and again once decoded.
  int Get(const VelUnicodeString& url, VelUnicodeString& response, int timeout,
          const Interrupted& interrupted);
  int Get(const VelUnicodeString& url, VelUnicodeString& response, int timeout) {
    return Get(url, response, timeout, Interrupted());
  }

  std::size_t max_body_bytes() const { return max_body_bytes_; }

 private:
  std::size_t max_body_bytes_;
};

}  // namespace OZ
