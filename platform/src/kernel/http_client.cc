// The kernel's HTTP client on libcurl: one easy handle per request, no
// signals, so that requests may run on many threads at once.
#include "oz/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace OZ {

namespace {

constexpr long kFirstHttpError = 400;
constexpr char kSchemes[] = "http,https";

// Global initialisation is not thread-safe: done once, before any handle.
CURLcode InitialiseCurlOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Where libcurl delivers the body. An exception must not cross libcurl's C
// frames, so a failed allocation stops the transfer and is reported after.
struct Body {
  std::string bytes;
  bool out_of_memory = false;
};

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  Body& body = *static_cast<Body*>(user);
  try {
    body.bytes.append(data, size * count);
  } catch (const std::bad_alloc&) {
    body.out_of_memory = true;
    return 0;
  }
  return size * count;
}

}  // namespace

int HttpClient::Get(const VelUnicodeString& url, VelUnicodeString& response, int timeout) {
  // libcurl reads the URL up to its first NUL: refuse rather than fetch a
  // different URL than the one given.
  if (url.Utf8().find('\0') != std::string::npos) return CURLE_URL_MALFORMAT;
  if (const CURLcode init = InitialiseCurlOnce(); init != CURLE_OK) return init;
  EasyHandle handle(curl_easy_init());
  if (!handle) return CURLE_FAILED_INIT;
  CURL* easy = handle.get();
  // Without the scheme limits a caller could read local files or reach other
  // services: no request goes out unless both are in force.
  if (const CURLcode set = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kSchemes);
      set != CURLE_OK) {
    return set;
  }
  if (const CURLcode set = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kSchemes);
      set != CURLE_OK) {
    return set;
  }
  Body body;
  curl_easy_setopt(easy, CURLOPT_URL, url.Utf8().c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout > 0 ? static_cast<long>(timeout) : 0L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);

  const CURLcode result = curl_easy_perform(easy);
  if (body.out_of_memory) return CURLE_OUT_OF_MEMORY;
  if (result != CURLE_OK) return result;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= kFirstHttpError) return CURLE_HTTP_RETURNED_ERROR;
  // The response is text: a body that is not UTF-8 is refused, never
  // answered with its invalid bytes replaced.
  if (!VelUnicodeString::FromUtf8(body.bytes, response)) return CURLE_BAD_CONTENT_ENCODING;
  return CURLE_OK;
}

}  // namespace OZ
