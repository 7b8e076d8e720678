// The network across hosts is a library of its own (ZYLRemote), which brings
// NATS and TLS with it: the runtime loads it the first time a network joins
// NATS servers, so that a process that never does loads neither. These are
// the entry points it hands over.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "network/remote_hooks.h"
#include "zylruntime/remote_pool_server.h"
#include "zylruntime/service_survey.h"

namespace zylruntime {

// Changes whenever RemoteEntries or what its functions take changes: a
// library built for another runtime is refused rather than called.
inline constexpr int kRemoteEntriesVersion = 2;

struct RemoteEntries {
  int version;
  std::unique_ptr<RemoteHost> (*join)(const RemoteOptions& options, Directory& directory,
                                      const TraceHook* trace, std::string* error);
  std::unique_ptr<RemotePoolServer> (*start_pool_server)(const RemoteOptions& options,
                                                         RemotePoolServer::Pool pool,
                                                         RemotePoolServer::Handler handler,
                                                         std::string* error);
  std::optional<ServiceSurvey> (*survey_services)(const RemoteOptions& options, int max_ms,
                                                  std::string* error);
};

// The symbol the library exports its entries under.
inline constexpr char kRemoteEntriesSymbol[] = "ZYLRemoteEntries";

}  // namespace zylruntime

extern "C" {
// Defined by ZYLRemote.
const zylruntime::RemoteEntries* ZYLRemoteEntries();
}
