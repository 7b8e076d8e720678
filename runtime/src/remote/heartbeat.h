// A host's heartbeat for one pool: who it is, which incarnation, and the
// status of each of its nodes in the pool. Heartbeats come from any host:
// what they may hold is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zylruntime::remote {

struct Heartbeat {
  struct Member {
    std::string node;
    long status = 0;  // 1 running, 2 stopping or stopped
  };
  std::string host;
  std::string incarnation;
  std::string pool;
  std::uint64_t seq = 0;
  std::vector<Member> nodes;
  // How often the host beats, and after how many silent periods it may be
  // judged; 0: not said (a host that predates them), the caller's own.
  int period_ms = 0;
  int expiry_beats = 0;
};

// What a heartbeat may state of its period and expiry.
inline constexpr int kMaxHeartbeatPeriodMs = 60000;
inline constexpr int kMaxExpiryBeats = 100;

// At most this many nodes in one heartbeat; a host with more in a pool
// announces them in several.
inline constexpr std::size_t kMaxHeartbeatNodes = 256;
// The longest heartbeat text: room for the most nodes with the longest names
// all escaped.
inline constexpr std::size_t kMaxHeartbeatBytes = 256 * 1024;

std::string FormatHeartbeat(const Heartbeat& heartbeat);
// The heartbeat as one text per kMaxHeartbeatNodes of its nodes, with the
// same seq; one text when it has none.
std::vector<std::string> FormatHeartbeats(const Heartbeat& heartbeat);
// None when `text` is not a whole heartbeat within the bounds: at most
// kMaxHeartbeatBytes, at most kMaxHeartbeatNodes, and every name (host,
// incarnation, pool, node) neither empty nor longer than a name may be.
std::optional<Heartbeat> ParseHeartbeat(std::string_view text);

}  // namespace zylruntime::remote
