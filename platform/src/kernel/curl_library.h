// libcurl, loaded on first use: a process that never fetches anything never
// pays for loading it and the thirty libraries it brings.
#pragma once

#include <curl/curl.h>

namespace zylplatform {

// The libcurl entry points the HTTP client calls, each named after its
// function without the "curl_" prefix.
// clang-format off
#define ZYL_CURL_FUNCTIONS(X)                                                 \
  X(global_init)                                                              \
  X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo)                 \
  X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle)   \
  X(multi_perform) X(multi_poll) X(multi_info_read)                           \
  X(url) X(url_cleanup) X(url_set) X(url_get) X(free)
// clang-format on

struct CurlLibrary {
#define ZYL_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  ZYL_CURL_FUNCTIONS(ZYL_CURL_MEMBER)
#undef ZYL_CURL_MEMBER
};

// libcurl ("libcurl.so.4"), globally initialised, or null when it cannot be
// loaded or initialised. Loads it at the first call only; thread-safe.
const CurlLibrary* Curl();

}  // namespace zylplatform
