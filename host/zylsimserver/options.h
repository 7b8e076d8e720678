// The zylsimserver command line. Parsing never prints or exits: a refused
// command line comes back with its reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/common/remote_command_line.h"
#include "host/zylsimserver/workload.h"

namespace zylsim {

struct Options {
  int port = 0;  // 0: no loopback port (on NATS only)
  int servers = 2;
  bool dry_run = false;
  WorkloadLimits limits;
  zylhost::RemoteCommandLine remote;  // urls empty: loopback only
};

inline constexpr int kMaxServers = 1024;
inline constexpr int kMaxWorkloadsAllowed = 4096;
inline constexpr double kMaxCpuAllowed = 4096.0;
inline constexpr std::uint64_t kMaxMemoryMbAllowed = 1ull << 40;

// The options, or std::nullopt with `error` set; NATS_URL from `environment`
// stands in for --nats.
std::optional<Options> ParseOptions(
    const std::vector<std::string>& arguments, std::string* error,
    const zylhost::Environment& environment = zylhost::ProcessEnvironment());

extern const char kUsage[];

}  // namespace zylsim
