// How often a host answers discovery: once a heartbeat period per key (a
// host answers every question with its whole heartbeat: one key). A
// question within a period of the last answer is left to the next regular
// heartbeat, which comes within that period anyway; so a burst of questions
// costs one heartbeat more at most, and a quiet host answers at once.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace zylruntime::remote {

class WhoLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WhoLimit(Clock::duration period) : period_(period) {}

  // True, and `pool`'s answer is noted, when its last answer was at least a
  // period before `now`. Ask it only of keys of this host's own (pools
  // served here): it keeps one time for each.
  bool Allow(const std::string& pool, Clock::time_point now);

 private:
  const Clock::duration period_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> answered_;  // guarded by mutex_
};

}  // namespace zylruntime::remote
