// zylStartCron and zylStopCron.
#include "orchestration/cron_functions.h"

#include "functions/base/answers.h"

namespace ZYL {

namespace {

VelUnicodeString ReadJobName(const Parameters& inputs) {
  VelUnicodeString name;
  inputs.ReadString("cronJobName", name);
  return name;
}

}  // namespace

long StartCron::OnCall(const Parameters& inputs, Channel& channel) {
  const VelUnicodeString name = ReadJobName(inputs);
  if (pool_->HasCronJob(name)) {
    Parameters error = node_->CreateParameters();
    error.WriteString("error", "cronJobName " + name + " already exists");
    return channel.AnswerError(error);
  }
  pool_->AddCronJob(name, node_, inputs);
  return channel.AnswerSuccess(node_->CreateParameters());
}

long StopCron::OnCall(const Parameters& inputs, Channel& channel) {
  pool_->StopCronJob(ReadJobName(inputs));
  return AnswerEmptySuccess(inputs, channel);
}

}  // namespace ZYL
