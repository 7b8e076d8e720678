// Delivering answers to the caller's continuations.
#include "network/call_sinks.h"

namespace zylruntime {

void ContinuationCall::OnAnswer(Answer answer) {
  switch (answer.kind) {
    case AnswerKind::kSuccess:
      return Deliver(true, answer.record, answer.kind);
    case AnswerKind::kError:
      return Deliver(false, answer.record, answer.kind);
    case AnswerKind::kZYLError:
      return Deliver(false, ZYLErrorRecord(answer.code, answer.text), answer.kind);
  }
}

void ContinuationCall::OnReleasedUnanswered() {
  const VelUnicodeString text(name().text() + " returned without answering");
  Deliver(false, ZYLErrorRecord(kNoAnswer, text), std::nullopt);
}

void ContinuationCall::Deliver(bool success, const ZYL::Parameters& record,
                               std::optional<AnswerKind> kind) {
  // An answer may come while Call is still on its way out; the caller is
  // promised that its continuation never runs before that. Call is a few
  // instructions from its end, unless its thread was taken off its core.
  if (!promise_.SettleOnceDecided()) return;
  if (trace_ != nullptr) {
    (*trace_)(CallTrace{caller_, callee_.name(), name().text(), version(), kind, record, started_});
  }
  RunContinuation(callbacks_, success, record);
}

void RunContinuation(std::optional<ZYL::Callbacks>& callbacks, bool success,
                     const ZYL::Parameters& record) {
  try {
    if (success) {
      callbacks->GetOnSuccess()(record);
    } else {
      callbacks->GetOnError()(record);
    }
  } catch (...) {
    // A continuation's failure is the caller's own; nothing in the callee can
    // act on it.
  }
  // The host lets go of both continuations once one has run: whatever they
  // hold (a fan-out's collected answers) may now complete.
  callbacks.reset();
}

}  // namespace zylruntime
