// Calls whose inputs come in parts: put back together per reply subject,
// then served as a whole call. A call whose parts stop coming is dropped at
// its deadline, which bounds how long the caller waits too.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "remote/remote_exporter.h"
#include "remote/wire.h"

namespace zylruntime::remote {

namespace {

std::string FunctionOf(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name == kFunctionHeader && !value.empty()) return value;
  return "a call";
}

}  // namespace

void RemoteExporter::OnCallPart(const InMessage& part) {
  using Outcome = Assembly::Outcome;
  // The caller's deadline, never more than this host's own.
  int wait_ms = std::max(1, deadline_ms_);
  if (const auto deadline = part.Header(kDeadlineHeader)) {
    int asked = 0;
    const char* end = deadline->data() + deadline->size();
    const auto [stop, status] = std::from_chars(deadline->data(), end, asked);
    if (status == std::errc() && stop == end && asked > 0) wait_ms = std::min(wait_ms, asked);
  }
  const std::string reply(part.reply);
  Assembly::Result result = input_parts_.Add(
      reply, part, Assemblies<std::string>::Clock::now() + std::chrono::milliseconds(wait_ms));
  switch (result.outcome) {
    case Outcome::kMore:
    case Outcome::kStray:
      return;
    case Outcome::kWhole:
      OnCall(result.whole.View());
      return;
    case Outcome::kOverCap:
      served_.fetch_add(1, std::memory_order_relaxed);
      return AnswerAtOnce(reply, kRecordTooLarge,
                          OverCapText(FunctionOf(result.headers), result.total, max_record_bytes_));
    case Outcome::kOverBudget:
      served_.fetch_add(1, std::memory_order_relaxed);
      return AnswerAtOnce(
          reply, kRecordTooLarge,
          OverBudgetText(FunctionOf(result.headers), result.total, input_parts_.budget().limit()));
    case Outcome::kBroken:
      served_.fetch_add(1, std::memory_order_relaxed);
      return AnswerAtOnce(
          reply, kNotARecord,
          NotARecordText("the inputs", FunctionOf(result.headers), "in parts, " + result.why));
  }
}

}  // namespace zylruntime::remote
