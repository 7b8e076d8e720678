// Loading serve's library (see serve_library.h).
#include "host/zylhost/serve_library.h"

#include <dlfcn.h>

#include <iostream>
#include <string>

#include "host/zylhost/exit_status.h"

namespace zylhost {

namespace {

// The folder of the library this code is in: the serve library is installed
// beside it.
std::string ThisLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ServeFromLibrary), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int ServeFromLibrary(const CommandLine& line) {
  const std::string path = ThisLibraryFolder() + ZYL_SERVE_LIBRARY;
  // Never closed: serve runs until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Entry = int (*)(const CommandLine*);
  auto entry = handle != nullptr ? reinterpret_cast<Entry>(dlsym(handle, "ZylhostServe")) : nullptr;
  if (entry == nullptr) {
    // glibc keeps dlerror's text per thread.
    const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe)
    std::cerr << "zylhost: cannot load serve's library: " << (why != nullptr ? why : path)
              << std::endl;
    return kUnusable;
  }
  return entry(&line);
}

}  // namespace zylhost
