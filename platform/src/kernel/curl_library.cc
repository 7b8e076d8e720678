// Loading libcurl with dlopen, once, and its global initialisation with it.
#include "kernel/curl_library.h"

#include <dlfcn.h>

namespace zylplatform {

namespace {

// Null when any entry point is missing: a partial library is no library.
const CurlLibrary* Load() {
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static CurlLibrary library;
#define ZYL_CURL_RESOLVE(name)                                                           \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "curl_" #name)); \
  if (!library.name) return nullptr;
  ZYL_CURL_FUNCTIONS(ZYL_CURL_RESOLVE)
#undef ZYL_CURL_RESOLVE
  // Not thread-safe in itself: the static initialisation below runs it once.
  if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &library;
}

}  // namespace

const CurlLibrary* Curl() {
  static const CurlLibrary* const library = Load();
  return library;
}

}  // namespace zylplatform
