// zylStartCron and zylStopCron.
#include "orchestration/cron_functions.h"

#include "functions/base/answers.h"
#include "orchestration/cron_scheduler.h"

namespace ZYL {

namespace {

// The read's result is ignored, so a record without "cronJobName" is not refused here.
VelUnicodeString ReadJobName(const Parameters& inputs) {
  VelUnicodeString name;
  inputs.ReadString("cronJobName", name);
  return name;
}

}  // namespace

long StartCron::OnCall(const Parameters& inputs, Channel& channel) {
  if (services_.cron == nullptr) return AnswerNoPoolData(inputs, channel);
  const VelUnicodeString name = ReadJobName(inputs);
  // Also false while a stopped job of this name still awaits its last answer.
  if (!services_.cron->TryAdd(name, node_, inputs)) {
    Parameters error = node_->CreateParameters();
    error.WriteString("error", "cronJobName " + name + " already exists");
    return channel.AnswerError(error);
  }
  // The job is registered, but its first call may have been refused: TryAdd does not report that.
  return channel.AnswerSuccess(node_->CreateParameters());
}

long StopCron::OnCall(const Parameters& inputs, Channel& channel) {
  if (services_.cron == nullptr) return AnswerNoPoolData(inputs, channel);
  // An unknown name gets the same answer, and a call in flight is not waited for.
  services_.cron->Stop(ReadJobName(inputs));
  return AnswerEmptySuccess(inputs, channel);
}

}  // namespace ZYL
