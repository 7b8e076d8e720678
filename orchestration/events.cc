// zylEmit and zylStop.
#include "orchestration/events.h"

#include "functions/base/answers.h"
#include "functions/base/status.h"

namespace ZYL {

long Emit::OnCall(const Parameters& inputs, Channel& channel) {
  const VelUnicodeString name("ZYLUtilitiesEvent");
  Parameters event = node_->CreateParameters();
  if (inputs.ReadParameters("arguments", event) < 0) return E_FAIL;
  const long emitted = channel.Emit(name, event);
  if (emitted < 0) return emitted;
  return channel.AnswerSuccess(node_->CreateParameters());
}

long Stop::OnCall(const Parameters& inputs, Channel& channel) {
  // The answer goes first: the caller hears back before the node stops.
  AnswerEmptySuccess(inputs, channel);
  node_->Stop();
  return 0;
}

}  // namespace ZYL
