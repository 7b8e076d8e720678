// The cron job: its steps, its calls and when it next needs a look.
#include "orchestration/cron.h"

#include <algorithm>

namespace ZYL {

Cron::Cron(Node* node, const Parameters& start_inputs, const Clock& clock)
    : node_(node),
      clock_(clock),
      call_inputs_(start_inputs.CreateEmptyParameters()),
      waiting_answer_(std::make_shared<std::atomic<bool>>(false)) {
  start_inputs.ReadString("function", function_);
  start_inputs.ReadInt32("version", version_);
  int delay = 0;
  start_inputs.ReadInt32("delayInSeconds", delay);
  delay_in_seconds_ = delay;
  node_->SelectMyself(
      target_, OZ::SelectOptions(OZ::Criterion(), OZ::ChannelInfos::none, OZ::TraceContext::none));
  // The first call goes out now, due or not: a refusal here still leaves the
  // job one more try when it is next due.
  if (target_.GetStatus() != OZ::kNodeStopping) Call();
}

bool Cron::Step(double now) {
  if (waiting_answer_->load()) return true;
  if (target_.GetStatus() == OZ::kNodeStopping) return false;
  if (now < DueTime()) return true;
  return Call();
}

double Cron::NextStep(double now) const {
  if (!waiting_answer_->load()) return DueTime();
  return now + std::clamp(delay_in_seconds_ / 10.0, kShortestLook, kLongestLook);
}

double Cron::DueTime() const {
  // A delay under kShortestLook counts as kShortestLook: a host that answers
  // within Call would otherwise leave a job of delay 0 due again at once.
  return last_call_time_ + std::max(delay_in_seconds_, kShortestLook);
}

bool Cron::Call() {
  last_call_time_ = clock_.Now();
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

}  // namespace ZYL
