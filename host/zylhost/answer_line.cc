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

namespace {

// The text of `record` without its closing brace, for more members to follow.
std::string Opened(const ZYL::Parameters& record) {
  std::string text = record.ExportToUtf8();
  text.pop_back();
  return text;
}

// Appends ,"record": and the record's own text.
void AppendRecord(std::string& line, const ZYL::Parameters& record) {
  line += ",\"record\":";
  line += record.ExportToUtf8();
}

}  // namespace

// The line is joined from texts instead of being built as one record, which
// would wrap the answer and each event some levels deeper: a record as deep
// as records may be would then not fit, and the line would lose it.
std::string FormatAnswerLine(const CallOutcome& outcome) {
  ZYL::Parameters head;
  head.WriteString("function", outcome.function);
  head.WriteInt32("version", outcome.version);
  if (outcome.node) head.WriteString("node", *outcome.node);
  head.WriteString("answer", AnswerKindName(outcome.answer ? std::optional(outcome.answer->kind)
                                                           : std::nullopt));
  const bool zyl_error =
      outcome.answer && outcome.answer->kind == zylplatform::AnswerKind::kZYLError;
  if (zyl_error) {
    head.WriteInt64("code", outcome.answer->code);
    head.WriteString("text", outcome.answer->text);
  }
  std::string line = Opened(head);
  if (!zyl_error) AppendRecord(line, outcome.answer ? outcome.answer->record : ZYL::Parameters());
  if (outcome.status) {
    ZYL::Parameters status;
    status.WriteInt64("status", *outcome.status);
    line += ',';
    line += Opened(status).substr(1);
  }
  line += ",\"events\":[";
  for (std::size_t i = 0; i < outcome.events.size(); ++i) {
    if (i > 0) line += ',';
    ZYL::Parameters name;
    name.WriteString("name", outcome.events[i].name);
    line += Opened(name);
    AppendRecord(line, outcome.events[i].record);
    line += '}';
  }
  line += "]}";
  return line;
}

int ExitStatusOf(const CallOutcome& outcome) {
  if (!outcome.answer) return kNoAnswer;
  return outcome.answer->kind == zylplatform::AnswerKind::kSuccess ? kDone : kErrorAnswer;
}

}  // namespace zylhost
