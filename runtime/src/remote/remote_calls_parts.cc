// Answers that come in parts: put back together per call, then answered as
// a whole one. Nothing is kept for a call once it is settled.
#include "remote/remote_calls.h"

namespace zylruntime::remote {

void RemoteCalls::OnAnswerPart(std::uint64_t id, const InMessage& part) {
  using Outcome = Assembly::Outcome;
  Entry entry;
  Assembly::Result result;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Fed under the lock that settles: a call settled meanwhile has let go
    // of its assembly, and no part starts another for it.
    if (pending_.count(id) == 0) {
      late_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    result = answer_parts_.Add(id, part);
    if (result.outcome != Outcome::kMore && result.outcome != Outcome::kWhole &&
        result.outcome != Outcome::kStray)
      entry = TakeLocked(id);
  }
  switch (result.outcome) {
    case Outcome::kMore:
      return;
    case Outcome::kStray:
      late_.fetch_add(1, std::memory_order_relaxed);
      return;
    case Outcome::kWhole:
      OnReply(result.whole.View());
      return;
    case Outcome::kOverCap:
      too_large_.fetch_add(1, std::memory_order_relaxed);
      Settle(entry,
             RemoteAnswer::ZYLError(
                 kRecordTooLarge, OverCapText(entry->function, result.total, answer_parts_.cap())));
      return;
    case Outcome::kOverBudget:
      too_large_.fetch_add(1, std::memory_order_relaxed);
      Settle(entry, RemoteAnswer::ZYLError(kRecordTooLarge,
                                           OverBudgetText(entry->function, result.total,
                                                          answer_parts_.budget().limit())));
      return;
    case Outcome::kBroken:
      Settle(entry, RemoteAnswer::ZYLError(
                        kNotARecord,
                        NotARecordText("the answer from node \"" + entry->target->label() + "\"",
                                       entry->function, "in parts, " + result.why)));
      return;
  }
}

}  // namespace zylruntime::remote
