// The one JSON line zylhost prints for a call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/zylhost/answer_output.h"
#include "host/zylhost/call_recorder.h"
#include "zylplatform/record_text.h"

namespace zylhost {

struct CallOutcome {
  std::string function;
  int version = 0;
  std::optional<std::string> node;            // shown by `run`
  std::optional<zylplatform::Answer> answer;  // none: no answer came
  std::optional<long> status;  // none: OnCall had not returned when zylhost stopped waiting
  std::vector<Event> events;
};

// {"function":…,"version":…,["node":…,]"answer":KIND,"record":{…}|"code":…,"text":…,
//  "status":…,"events":[{"name":…,"record":…}…]}, "status" left out when unknown
// Passes the line to `write` piece by piece as it is made, so that a large
// answer or event never has its whole text in memory beside it; false once
// `write` has refused a piece.
bool WriteAnswerLine(const CallOutcome& outcome, const zylplatform::TextPieces& write);
// The line written to `output`, and a newline; false, with output.error()
// set, when the write fails.
bool WriteAnswerLine(const CallOutcome& outcome, AnswerOutput& output);
// The same line, whole.
std::string FormatAnswerLine(const CallOutcome& outcome);

// "success", "error", "zylError", or "none" when no answer came.
const char* AnswerKindName(std::optional<zylplatform::AnswerKind> kind);

// 0 success answer, 1 error or zylError answer, 3 no answer.
int ExitStatusOf(const CallOutcome& outcome);

}  // namespace zylhost
