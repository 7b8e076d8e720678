// ZYL::Cron: one periodic job. It calls a function of its own node with an
// empty record, at most once every "delayInSeconds", never with two calls
// outstanding, until it is stopped, its node stops or a call is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "OZKernel.h"
#include "ZYLCommandBinder.h"

namespace ZYL {

class Cron final {
 public:
  // Reads "function", "version" and "delayInSeconds" from the zylStartCron
  // record, selects the own node and makes the first call at once.
  Cron(Node* node, const Parameters& start_inputs);
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // One scheduler pass at time `now` (seconds of OZ::getCurrentTime): calls
  // when due and no answer is awaited. False: remove the job (stopped, its
  // node stopping, or the call refused).
  bool Step(double now);
  // Asks the job to end at its first step that awaits no answer.
  void Stop() { stopped_.store(true); }
  // Lowers `tick` (milliseconds) to a tenth of the delay when that is
  // shorter, kept within [kMinTick, kMaxTick] so that the scheduler never
  // spins; safe against other jobs lowering it at the same time.
  void LowerTick(std::atomic<std::int32_t>& tick) const;

  static constexpr std::int32_t kMinTick = 1;
  static constexpr std::int32_t kMaxTick = 120000;

 private:
  Node* const node_;
  VelUnicodeString function_;
  int version_ = -1;             // no version asked for
  double delay_in_seconds_ = 0;  // none asked for: due on every pass
  Parameters call_inputs_;
  OZ::NodeId target_;
  // Shared with the continuation of the call in flight, which may come after
  // the job is gone (stopped with the pool data, or beaten to its name).
  const std::shared_ptr<std::atomic<bool>> waiting_answer_;
  std::atomic<bool> stopped_{false};
  double last_call_time_ = 0.0;
};

}  // namespace ZYL
