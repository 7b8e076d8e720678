// Delivering remote answers.
#include "remote/receivers.h"

#include "network/call_sinks.h"

namespace zylruntime::remote {

void Receiver::OnEvent(const std::string&, const ZYL::Parameters&) {}

void ContinuationReceiver::Deliver(RemoteAnswer answer) {
  const bool success = answer.kind == AnswerKind::kSuccess;
  // A zylError reaches the error continuation as {"errorCode", "error"}.
  const ZYL::Parameters record = answer.kind == AnswerKind::kZYLError
                                     ? ZYLErrorRecord(answer.code, VelUnicodeString(answer.text))
                                     : std::move(answer.record);
  if (trace_ != nullptr && *trace_) {
    (*trace_)(
        CallTrace{caller_, callee_->label(), function_, version_, answer.kind, record, started_});
  }
  RunContinuation(callbacks_, success, record);
}

bool ContinuationReceiver::Wanted() const {
  // A parent that has ended may have answered already: its calls stand.
  const std::shared_ptr<const ChannelSink> parent = parent_.lock();
  return !parent || !parent->IsInterrupted();
}

void SinkReceiver::Deliver(RemoteAnswer answer) {
  // The network's own answers (deadline, node gone) come without a status:
  // nothing is known of OnCall there.
  status_.set_value(answer.status.value_or(kCallRefused));
  if (answer.none) return sink_->OnReleasedUnanswered();
  sink_->OnAnswer(
      Answer{answer.kind, std::move(answer.record), answer.code, VelUnicodeString(answer.text)});
}

void SinkReceiver::OnEvent(const std::string& name, const ZYL::Parameters& record) {
  sink_->OnEvent(VelUnicodeString(name), record);
}

}  // namespace zylruntime::remote
