// A host's heartbeat for one pool: who it is, which incarnation, and the
// status of each of its nodes in the pool.
#pragma once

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
};

std::string FormatHeartbeat(const Heartbeat& heartbeat);
// None when `text` is not a whole heartbeat.
std::optional<Heartbeat> ParseHeartbeat(std::string_view text);

}  // namespace zylruntime::remote
