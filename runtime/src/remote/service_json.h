// The services protocol's answers as JSON: PING, INFO and STATS of one
// serving process, and a STATS answer read back. Answers are heard from
// anyone on the servers: what is read is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/endpoint_counters.h"
#include "zylruntime/service_survey.h"

namespace zylruntime::remote {

inline constexpr char kPingType[] = "io.nats.micro.v1.ping_response";
inline constexpr char kInfoType[] = "io.nats.micro.v1.info_response";
inline constexpr char kStatsType[] = "io.nats.micro.v1.stats_response";

enum class ServiceVerb { kPing, kInfo, kStats };

// One node as this process reports it.
struct EndpointState {
  std::string name;
  std::string subject;
  std::string pool;
  long status = 0;  // 1 running, 2 stopping or stopped
  std::uint64_t queued = 0;
  EndpointCounters::Snapshot counts;
};

// What this process says of itself; the metadata's values are strings.
struct ServiceState {
  std::string id;
  std::string version;
  std::string started;  // RFC 3339
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<EndpointState> endpoints;
};

// At most this many endpoints read from one answer, and answers in a survey.
inline constexpr std::size_t kMaxSurveyEndpoints = 4096;
inline constexpr std::size_t kMaxSurveyHosts = 4096;

// The answer to `verb` as JSON text of at most `max_bytes`: endpoints that do
// not fit are left out, the last first (the metadata's "nodes" counts them all).
std::string FormatServiceAnswer(ServiceVerb verb, const ServiceState& state, std::size_t max_bytes);

// `when` (since the epoch, UTC) as RFC 3339 with milliseconds: 2026-01-02T03:04:05.678Z.
std::string Rfc3339(std::chrono::system_clock::time_point when);
// The time an RFC 3339 text ending in Z states; none when it is not one.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view text);

// A STATS answer of a process of `cluster` under kServiceName, its texts
// bounded and cleaned of control characters; none for anything else.
std::optional<ServiceHost> ParseStatsAnswer(std::string_view text, std::string_view cluster);

}  // namespace zylruntime::remote
