// Loading the network across hosts on first use.
#include "network/remote_library.h"

#include <dlfcn.h>

#include <utility>

namespace zylruntime {

namespace {

// The folder of the library that holds this function, with its slash; empty
// when the loader cannot say, and the library is then looked for on the
// usual search path.
std::string ThisLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadRemoteLibrary), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

const RemoteEntries* OpenRemoteLibrary(const std::string& path, std::string* error) {
  // Never closed: a connection's threads run its code until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // glibc keeps dlerror's text per thread.
    const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe)
    *error = "cannot load the NATS support library: " + std::string(reason ? reason : path);
    return nullptr;
  }
  using Entries = const RemoteEntries* (*)();
  auto entries = reinterpret_cast<Entries>(dlsym(handle, kRemoteEntriesSymbol));
  const RemoteEntries* found = entries != nullptr ? entries() : nullptr;
  if (found == nullptr || found->version != kRemoteEntriesVersion || found->join == nullptr ||
      found->start_pool_server == nullptr) {
    *error =
        "cannot load the NATS support library: " + path + " is not the one built with this runtime";
    return nullptr;
  }
  return found;
}

const RemoteEntries* LoadRemoteLibrary(std::string* error) {
  struct Loaded {
    const RemoteEntries* entries = nullptr;
    std::string error;
  };
  static const Loaded loaded = [] {
    Loaded result;
    result.entries =
        OpenRemoteLibrary(ThisLibraryFolder() + ZYL_REMOTE_LIBRARY_NAME, &result.error);
    return result;
  }();
  if (loaded.entries == nullptr) *error = loaded.error;
  return loaded.entries;
}

std::unique_ptr<RemotePoolServer> RemotePoolServer::Start(const RemoteOptions& options, Pool pool,
                                                          Handler handler, std::string* error) {
  const RemoteEntries* entries = LoadRemoteLibrary(error);
  if (entries == nullptr) return nullptr;
  return entries->start_pool_server(options, std::move(pool), std::move(handler), error);
}

std::optional<ServiceSurvey> SurveyServices(const RemoteOptions& options, int max_ms,
                                            std::string* error) {
  const RemoteEntries* entries = LoadRemoteLibrary(error);
  if (entries == nullptr) return std::nullopt;
  return entries->survey_services(options, max_ms, error);
}

}  // namespace zylruntime
