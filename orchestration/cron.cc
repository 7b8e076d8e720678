// The cron job: its steps, its calls and its share of the scheduler's tick.
#include "orchestration/cron.h"

#include <algorithm>

namespace ZYL {

namespace {

constexpr long kNodeStopping = 2;

}  // namespace

Cron::Cron(Node* node, const Parameters& start_inputs)
    : node_(node),
      call_inputs_(start_inputs.CreateEmptyParameters()),
      waiting_answer_(std::make_shared<std::atomic<bool>>(false)) {
  start_inputs.ReadString("function", function_);
  start_inputs.ReadInt32("version", version_);
  int delay = 0;
  start_inputs.ReadInt32("delayInSeconds", delay);
  delay_in_seconds_ = delay;
  node_->SelectMyself(
      target_, OZ::SelectOptions(OZ::Criterion(), OZ::ChannelInfos::none, OZ::TraceContext::none));
  // The first call goes out now: a refusal here still leaves the job one
  // more try when it is next due.
  Step(delay_in_seconds_ + 1.0);
}

bool Cron::Step(double now) {
  if (waiting_answer_->load()) return true;
  if (stopped_.load()) return false;
  if (target_.GetStatus() == kNodeStopping) return false;
  if (delay_in_seconds_ > now - last_call_time_) return true;
  last_call_time_ = OZ::getCurrentTime();
  // Marked before the call, so that an answer that beats Call's return is
  // never overwritten; unmarked again if the call is refused.
  waiting_answer_->store(true);
  const Continuation answered = [waiting = waiting_answer_](const Parameters&) {
    waiting->store(false);
    return 0L;
  };
  const long status = node_->Call(
      target_, function_, version_, call_inputs_, Callbacks(OnSuccess(answered), OnError(answered)),
      CallOptions(OZ::Interruption::none, OZ::TraceContext::none, false));
  if (status != 0) waiting_answer_->store(false);
  return status == 0;
}

void Cron::LowerTick(std::atomic<std::int32_t>& tick) const {
  // In double until clamped: a delay of a month overflows 32-bit milliseconds.
  const double tenth_in_ms =
      std::clamp(delay_in_seconds_ * 100.0, double{kMinTick}, double{kMaxTick});
  const auto candidate = static_cast<std::int32_t>(tenth_in_ms);
  std::int32_t current = tick.load();
  while (candidate < current && !tick.compare_exchange_weak(current, candidate)) {
  }
}

}  // namespace ZYL
