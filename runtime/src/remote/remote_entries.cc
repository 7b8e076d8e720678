// What this library hands the runtime that loads it.
#include "network/remote_entries.h"

namespace zylruntime::remote {
// Declared here so that the table below can take its address; parameter types that differ from the
// definition's would name another overload and fail to link.
std::unique_ptr<RemotePoolServer> StartPoolServer(const RemoteOptions& options,
                                                  RemotePoolServer::Pool pool,
                                                  RemotePoolServer::Handler handler,
                                                  std::string* error);
std::optional<ServiceSurvey> SurveyServices(const RemoteOptions& options, int max_ms,
                                            std::string* error);
}  // namespace zylruntime::remote

// C linkage keeps the exported name unmangled, so a loader can look it up by this plain string.
extern "C" const zylruntime::RemoteEntries* ZYLRemoteEntries() {
  // Static, so the returned pointer outlives the call; the initializers are positional and must
  // follow the struct's field order.
  static constexpr zylruntime::RemoteEntries kEntries{
      zylruntime::kRemoteEntriesVersion, &zylruntime::JoinRemote,
      &zylruntime::remote::StartPoolServer, &zylruntime::remote::SurveyServices};
  return &kEntries;
}
