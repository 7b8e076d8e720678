// zylGetValue, zylIncrement and zylRandom.
#include "functions/counter.h"

#include "functions/base/answers.h"

namespace ZYL {

namespace {

long AnswerValue(const Parameters& inputs, Channel& channel, int value) {
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteInt32("value", value);
  return channel.AnswerSuccess(answer);
}

}  // namespace

long GetValue::OnCall(const Parameters& inputs, Channel& channel) {
  return AnswerValue(inputs, channel, pool_->ReadCounter());
}

long Increment::OnCall(const Parameters& inputs, Channel& channel) {
  return AnswerValue(inputs, channel, pool_->IncrementCounter());
}

long Random::OnCall(const Parameters& inputs, Channel& channel) {
  // Absent bounds are 0: an absent pair is refused like any empty range.
  int min = 0;
  int max = 0;
  inputs.ReadInt32("min", min);
  inputs.ReadInt32("max", max);
  if (min < max) return AnswerValue(inputs, channel, pool_->DrawRandom(min, max));
  AnswerErrorPair(inputs, channel, 1, "minimum must lesser than maximum");
  return E_FAIL;
}

}  // namespace ZYL
