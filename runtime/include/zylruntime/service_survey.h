// For hosts: which processes serve on the NATS servers, as the services
// protocol ($SRV.STATS) reports them, for `zylhost status` and the like.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zylruntime/remote_options.h"

namespace zylruntime {

// The service name every serving process answers under ($SRV.PING.NAME …);
// the cluster is in its metadata.
inline constexpr char kServiceName[] = "zylutilities";

// One node of a serving process: an endpoint, its call subject.
struct ServiceNode {
  std::string name;
  std::string subject;
  std::string pool;
  std::string status;        // "running" or "stopping"
  std::uint64_t queued = 0;  // queued and running calls from other hosts, now
  std::uint64_t busy = 0;    // calls refused by the admission limit (zylError 9)
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;  // answers of kind error or zylError
  std::string last_error;    // empty: none
  std::uint64_t processing_ns = 0;
  std::uint64_t average_ns = 0;
};

// One serving process: its service instance.
struct ServiceHost {
  std::string id;  // the instance's id: the process's incarnation
  std::string version;
  std::string started;               // RFC 3339, UTC
  std::int64_t started_unix_ms = 0;  // the same since the epoch; 0: not readable
  std::string host;
  std::string incarnation;
  std::string cluster;
  std::string program;  // "zylhost serve", "zylsimserver"
  std::vector<std::string> pools;
  std::vector<ServiceNode> nodes;
};

struct ServiceSurvey {
  std::vector<ServiceHost> hosts;  // ordered by host, then incarnation
  std::uint64_t ignored = 0;       // answers not of this cluster's services, or not whole
};

// Asks every serving process of `options.cluster` for its stats and gathers
// the answers until they stop coming (a quiet spell past the slowest one),
// at most `max_ms` after asking. None, with `error` set, when no server
// takes the connection. No answer at all is an empty survey.
std::optional<ServiceSurvey> SurveyServices(const RemoteOptions& options, int max_ms,
                                            std::string* error);

}  // namespace zylruntime
