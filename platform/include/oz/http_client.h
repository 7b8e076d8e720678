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

  // Sent with every request: some servers refuse one without a User-Agent.
  static constexpr char kUserAgent[] = "ZYLUtilities";

  // GETs `url` within `timeout` milliseconds of wall time for the whole
  // request, redirects included (0 or less: no limit of its own). Returns 0
  // with the body in `response`, or a libcurl error code with `response`
  // untouched; CodeOf says which codes come, and when.
  int Get(const VelUnicodeString& url, VelUnicodeString& response, int timeout,
          const Interrupted& interrupted);
  int Get(const VelUnicodeString& url, VelUnicodeString& response, int timeout) {
    return Get(url, response, timeout, Interrupted());
  }

  // The code Get returns for one of libcurl's results, or for one of its
  // own, which are libcurl's numbers too. Results that mean the same to a
  // caller come as one code, and so does every result the client's requests
  // should never meet, so that only these come:
  //   0  success;
  //   1  a scheme other than http and https, in the URL or in a redirect's
  //      target: refused before the request to it goes out, and never else;
  //   2  libcurl cannot be loaded, lacks what the client needs, or fails in
  //      a way not listed here;
  //   3  not a URL;  5  the proxy's name does not resolve;  6  the server's
  //   name does not resolve;  7  no connection to the server or the proxy;
  //   8  a reply that is no final HTTP answer (HTTP/0.9, a final 1xx status,
  //      broken HTTP/2 or HTTP/3 framing, a head past libcurl's limits);
  //   18 the reply cut short: the connection closed, or its HTTP/2 stream
  //      was reset, before the body's end;
  //   22 an HTTP status of 400 or more;  27 out of memory;  28 time-out;
  //   35 the TLS handshake failed (a server that speaks no TLS, no version
  //      or cipher in common, a client certificate asked for);
  //   42 `interrupted` said so;  47 past the redirect cap;
  //   52 the connection closed before a final reply began (nothing at all,
  //      or interim 1xx replies only);
  //   56 the connection failed while the request went out or the reply came
  //      in (reset, a failed read or write);
  //   60 the server's certificate cannot be verified against the system's
  //      CA store (an unknown CA, expired, another name), or the store
  //      cannot be read;
  //   61 a body that cannot be decoded, or that is not UTF-8 text;
  //   63 a body longer than the cap, counted on the wire and again once
  //      decoded.
  static int CodeOf(int curl_result);

  std::size_t max_body_bytes() const { return max_body_bytes_; }

 private:
  // Get, with libcurl's result as it came.
  int Fetch(const VelUnicodeString& url, VelUnicodeString& response, int timeout,
            const Interrupted& interrupted) const;

  std::size_t max_body_bytes_;
};

}  // namespace OZ
