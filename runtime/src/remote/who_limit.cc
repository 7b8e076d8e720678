// Discovery's rate limit.
#include "remote/who_limit.h"

namespace zylruntime::remote {

bool WhoLimit::Allow(const std::string& pool, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto [at, first] = answered_.try_emplace(pool, now);
  if (first) return true;
  // A refusal leaves the noted time as it was, so a steady run of questions cannot put off the
  // next answer.
  if (now - at->second < period_) return false;
  at->second = now;
  return true;
}

}  // namespace zylruntime::remote
