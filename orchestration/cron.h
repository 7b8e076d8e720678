// ZYL::Cron: one periodic job. It calls a function of its own node with an
// empty record, at most once every "delayInSeconds", never with two calls
// outstanding, until its node stops or a call is refused.
#pragma once

#include <atomic>
#include <memory>

#include "OZKernel.h"
#include "ZYLCommandBinder.h"
#include "functions/base/clock.h"

namespace ZYL {

class Cron final {
 public:
  // Reads "function", "version" and "delayInSeconds" from the zylStartCron
  // record, selects the own node and makes the first call at once. Times are
  // read from `clock`, which outlives the job.
  Cron(Node* node, const Parameters& start_inputs, const Clock& clock);
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // One scheduler pass at time `now` (seconds of the clock): calls when due
  // (a delay after the start of the last call, at least kShortestLook) and no
  // answer is awaited. False: the job is over (its node stopping, or the call
  // refused).
  bool Step(double now);
  // When the job next needs a step, given a step at `now`: when it is due,
  // or, while its answer is awaited, a tenth of its delay later, within
  // [kShortestLook, kLongestLook]. So a short delay never makes the scheduler
  // spin, and a job waits at most a tenth of its delay past its answer.
  double NextStep(double now) const;
  // Whether the answer of its last call is still awaited.
  bool Awaiting() const { return waiting_answer_->load(); }

  static constexpr double kShortestLook = 0.001;
  static constexpr double kLongestLook = 120.0;

 private:
  // Starts a call now; false when the host refuses it.
  bool Call();
  double DueTime() const;

  Node* const node_;
  const Clock& clock_;
  VelUnicodeString function_;
  int version_ = -1;             // no version asked for
  double delay_in_seconds_ = 0;  // none asked for: due on every pass
  Parameters call_inputs_;
  OZ::NodeId target_;
  // Shared with the continuation of the call in flight, which may come after
  // the job is gone (stopped, or destroyed with the pool data).
  const std::shared_ptr<std::atomic<bool>> waiting_answer_;
  double last_call_time_ = 0.0;
};

}  // namespace ZYL
