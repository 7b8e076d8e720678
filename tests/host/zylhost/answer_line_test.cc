// The answer line of zylhost: every record shown whole, however deep.
#include "host/zylhost/answer_line.h"

#include <gtest/gtest.h>

#include <string>

#include "support/nested_record.h"

namespace {

using zylhost::CallOutcome;
using zylplatform::AnswerKind;

TEST(AnswerLine, ShowsAnswersAndEventsAsDeepAsRecordsGo) {
  // As deep as an echo of the deepest import, and as deep as a write builds;
  // an event as deep as the "arguments" of the deepest import.
  for (const int levels : {ZYL::Parameters::kMaxDepth, ZYL::Parameters::kMaxWriteDepth}) {
    SCOPED_TRACE(levels);
    CallOutcome outcome;
    outcome.function = "zylEmit";
    outcome.version = 1;
    outcome.status = 0;
    outcome.answer = zylplatform::Answer{AnswerKind::kSuccess, zyltest::Chain(levels), 0, {}};
    outcome.events.push_back(
        {VelUnicodeString("ZYLUtilitiesEvent"), zyltest::Chain(ZYL::Parameters::kMaxDepth - 1)});
    EXPECT_EQ(FormatAnswerLine(outcome),
              R"({"function":"zylEmit","version":1,"answer":"success","record":)" +
                  zyltest::Chain(levels).ExportToUtf8() +
                  R"(,"status":0,"events":[{"name":"ZYLUtilitiesEvent","record":)" +
                  zyltest::Chain(ZYL::Parameters::kMaxDepth - 1).ExportToUtf8() + "}]}");
  }
}

TEST(AnswerLine, KeepsItsShapeForEveryKindOfAnswer) {
  CallOutcome none;
  none.function = "zylSleep";
  none.version = 1;
  none.node = "main";
  EXPECT_EQ(FormatAnswerLine(none),
            R"({"function":"zylSleep","version":1,"node":"main","answer":"none","record":{},)"
            R"("events":[]})");

  CallOutcome zyl_error = none;
  zyl_error.node.reset();
  zyl_error.status = -1;
  zyl_error.answer = zylplatform::Answer{AnswerKind::kZYLError, {}, 3, VelUnicodeString("gone")};
  zyl_error.events.push_back({VelUnicodeString("e"), {}});
  zyl_error.events.push_back({VelUnicodeString("f"), {}});
  EXPECT_EQ(FormatAnswerLine(zyl_error),
            R"({"function":"zylSleep","version":1,"answer":"zylError","code":3,"text":"gone",)"
            R"("status":-1,"events":[{"name":"e","record":{}},{"name":"f","record":{}}]})");
}

}  // namespace
