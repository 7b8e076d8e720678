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

// Passes on ,"record": and the record's own text.
bool WriteRecord(const ZYL::Parameters& record, const zylplatform::TextPieces& write) {
  return write(",\"record\":") && zylplatform::WriteRecordText(record, write);
}

}  // namespace

// The line is joined from texts instead of being built as one record, which
// would wrap the answer and each event some levels deeper: a record as deep
// as records may be would then not fit, and the line would lose it. The
// small parts are made whole, the records piece by piece.
bool WriteAnswerLine(const CallOutcome& outcome, const zylplatform::TextPieces& write) {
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
  if (!write(Opened(head))) return false;
  // No conditional of the record and an empty one: it would copy the record.
  if (!zyl_error &&
      !(outcome.answer ? WriteRecord(outcome.answer->record, write) : write(",\"record\":{}")))
    return false;
  if (outcome.status) {
    ZYL::Parameters status;
    status.WriteInt64("status", *outcome.status);
    if (!write(",") || !write(std::string_view(Opened(status)).substr(1))) return false;
  }
  if (!write(",\"events\":[")) return false;
  for (std::size_t i = 0; i < outcome.events.size(); ++i) {
    ZYL::Parameters name;
    name.WriteString("name", outcome.events[i].name);
    if ((i > 0 && !write(",")) || !write(Opened(name)) ||
        !WriteRecord(outcome.events[i].record, write) || !write("}"))
      return false;
  }
  return write("]}");
}

bool WriteAnswerLine(const CallOutcome& outcome, AnswerOutput& output) {
  return output.WriteLine(
      [&outcome](const zylplatform::TextPieces& write) { return WriteAnswerLine(outcome, write); });
}

std::string FormatAnswerLine(const CallOutcome& outcome) {
  std::string line;
  WriteAnswerLine(outcome, [&line](std::string_view piece) {
    line += piece;
    return true;
  });
  return line;
}

int ExitStatusOf(const CallOutcome& outcome) {
  if (!outcome.answer) return kNoAnswer;
  return outcome.answer->kind == zylplatform::AnswerKind::kSuccess ? kDone : kErrorAnswer;
}

}  // namespace zylhost
