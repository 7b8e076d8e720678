// Formatting an answer line with the record's own text form.
#include "host/zylhost/answer_line.h"

#include "host/zylhost/exit_status.h"

namespace zylhost {

const char* AnswerKindName(std::optional<zylplatform::AnswerKind> kind) {
  if (!kind) return "none";
  switch (*kind) {
    case zylplatform::AnswerKind::kSuccess:
      return "success";
    case zylplatform::AnswerKind::kError:
      return "error";
    case zylplatform::AnswerKind::kZYLError:
      return "zylError";
  }
  return "none";
}

std::string FormatAnswerLine(const CallOutcome& outcome) {
  ZYL::Parameters line;
  line.WriteString("function", outcome.function);
  line.WriteInt32("version", outcome.version);
  if (outcome.node) line.WriteString("node", *outcome.node);
  line.WriteString("answer", AnswerKindName(outcome.answer ? std::optional(outcome.answer->kind)
                                                           : std::nullopt));
  if (outcome.answer && outcome.answer->kind == zylplatform::AnswerKind::kZYLError) {
    line.WriteInt64("code", outcome.answer->code);
    line.WriteString("text", outcome.answer->text);
  } else if (outcome.answer) {
    line.WriteParameters("record", outcome.answer->record);
  } else {
    line.WriteParameters("record", ZYL::Parameters());
  }
  if (outcome.status) line.WriteInt64("status", *outcome.status);
  std::vector<ZYL::Parameters> events;
  events.reserve(outcome.events.size());
  for (const Event& event : outcome.events) {
    ZYL::Parameters entry;
    entry.WriteString("name", event.name);
    entry.WriteParameters("record", event.record);
    events.push_back(std::move(entry));
  }
  line.WriteParametersArray("events", VelUnicodeString(ZYL::Parameters::kElementType), events);
  return line.ExportToUtf8();
}

int ExitStatusOf(const CallOutcome& outcome) {
  if (!outcome.answer) return kNoAnswer;
  return outcome.answer->kind == zylplatform::AnswerKind::kSuccess ? kDone : kErrorAnswer;
}

}  // namespace zylhost
