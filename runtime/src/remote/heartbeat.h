// A host's heartbeat: who it is, which incarnation, and the status of each
// of its nodes, pool by pool, all of its pools in one. Heartbeats come from
// any host: what they may hold is bounded.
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
  struct Pool {
    std::string name;
    std::vector<Member> nodes;  // never empty on the wire
  };
  std::string host;
  std::string incarnation;
  std::uint64_t seq = 0;
  std::vector<Pool> pools;
  // How often the host beats, and after how many silent periods it may be
  // judged; 0: not said (a host that predates them), the caller's own.
  int period_ms = 0;
  int expiry_beats = 0;

  std::size_t NodeCount() const;
};

// What a heartbeat may state of its period and expiry.
inline constexpr int kMaxHeartbeatPeriodMs = 60000;
inline constexpr int kMaxExpiryBeats = 100;

// At most this many nodes in one heartbeat text, over all its pools (so at
// most as many pools: none is empty); a host with more announces them in
// several texts, a pool split across them.
inline constexpr std::size_t kMaxHeartbeatNodes = 256;
// The longest heartbeat text: room for the most nodes and pools with the
// longest names all escaped.
inline constexpr std::size_t kMaxHeartbeatBytes = 512 * 1024;

std::string FormatHeartbeat(const Heartbeat& heartbeat);
// The heartbeat as one text per kMaxHeartbeatNodes of its nodes, with the
// same seq; one text when it has none.
std::vector<std::string> FormatHeartbeats(const Heartbeat& heartbeat);
// None when `text` is not a whole heartbeat within the bounds: at most
// kMaxHeartbeatBytes, at most kMaxHeartbeatNodes over all its pools, no
// pool without nodes, and every name (host, incarnation, pool, node)
// neither empty nor longer than a name may be.
std::optional<Heartbeat> ParseHeartbeat(std::string_view text);

}  // namespace zylruntime::remote
