// The record and array functions, through their function objects.
#include <gtest/gtest.h>

#include "functions/parameters.h"
#include "module/status.h"
#include "recording_channel.h"

namespace {

using zylplatform::AnswerKind;
using zyltest::Run;

struct Case {
  const char* inputs;
  AnswerKind kind;
  const char* answer;
  long status;
};

template <class Function>
void ExpectAnswers(std::initializer_list<Case> cases) {
  Function function;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    const zyltest::CallResult result = Run(function, c.inputs);
    EXPECT_EQ(result.status, c.status);
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.sink->answers(), 1);
    EXPECT_EQ(result.kind(), c.kind);
    EXPECT_EQ(result.text(), c.answer);
  }
}

TEST(RecordFunctions, EchoAnswersTheIncomingRecordUnchanged) {
  ExpectAnswers<ZYL::EchoParameters>({
      {R"({})", AnswerKind::kSuccess, R"({})", 0},
      {R"({"a":{"b":[1,"x",null,{"c":2.5}]},"d":true})", AnswerKind::kSuccess,
       R"({"a":{"b":[1,"x",null,{"c":2.5}]},"d":true})", 0},
  });
}

TEST(RecordFunctions, AreEqualsAnswersTheDifferencesOnTheErrorPath) {
  ExpectAnswers<ZYL::ParametersAreEquals>({
      {R"({"lhs":{"a":1,"b":"x"},"rhs":{"b":"x","a":1}})", AnswerKind::kSuccess, R"({})", 0},
      {R"({"lhs":{"a":1},"rhs":{"a":2}})", AnswerKind::kError, R"({"differences":["/a: 1 != 2"]})",
       ZYL::E_FAIL},
      // An absent side is the empty record, never a null dereference.
      {R"({"rhs":{}})", AnswerKind::kSuccess, R"({})", 0},
      {R"({})", AnswerKind::kSuccess, R"({})", 0},
      {R"({"lhs":{"a":1}})", AnswerKind::kError, R"({"differences":["/a: missing on the right"]})",
       ZYL::E_FAIL},
  });
}

TEST(RecordFunctions, FilterDropsNamedPropertiesOrNamesTheMissingOne) {
  ExpectAnswers<ZYL::ParametersFilter>({
      {R"({"parameter":{"a":1,"b":2,"c":3},"filter":["a","c"]})", AnswerKind::kSuccess,
       R"({"filteredParameters":{"b":2}})", 0},
      {R"({"parameter":{"a":1}})", AnswerKind::kSuccess, R"({"filteredParameters":{"a":1}})", 0},
      {R"({"parameter":{"a":1},"filter":[]})", AnswerKind::kSuccess,
       R"({"filteredParameters":{"a":1}})", 0},
      {R"({"parameter":{"a":1,"b":2},"filter":["a","a"]})", AnswerKind::kError,
       R"({"errorCode":-1,"error":"property a not found into the parameter"})", ZYL::E_FAIL},
      {R"({"parameter":{"a":1,"b":2},"filter":["a","zz","b"]})", AnswerKind::kError,
       R"({"errorCode":-1,"error":"property zz not found into the parameter"})", ZYL::E_FAIL},
      {R"({"filter":["x"]})", AnswerKind::kError,
       R"({"errorCode":-1,"error":"property x not found into the parameter"})", ZYL::E_FAIL},
  });
}

TEST(RecordFunctions, ExportAndImportAreEachOthersInverse) {
  ExpectAnswers<ZYL::ParametersExportToString>({
      {R"({})", AnswerKind::kSuccess, R"({"string":"{}"})", 0},
      {R"({"a":[1,2.5,"x"]})", AnswerKind::kSuccess, R"({"string":"{\"a\":[1,2.5,\"x\"]}"})", 0},
  });
  ExpectAnswers<ZYL::ParametersImportFromString>({
      {R"({"string":"{\"a\":[1,2.5,\"x\"]}"})", AnswerKind::kSuccess, R"({"a":[1,2.5,"x"]})", 0},
      // A refused text answers the error; OnCall returns that answer's status.
      {R"({"string":"[1,2]"})", AnswerKind::kError,
       R"({"errorCode":1,"error":"ZYL::Parameters::ImportFromString failed"})", 0},
      {R"({})", AnswerKind::kError,
       R"({"errorCode":1,"error":"ZYL::Parameters::ImportFromString failed"})", 0},
  });
}

TEST(ArrayFunctions, ConcatAndLength) {
  ExpectAnswers<ZYL::ParametersConcat>({
      {R"({"p1":[{"a":1}],"p2":[{"b":2},{"c":3}]})", AnswerKind::kSuccess,
       R"({"result":[{"a":1},{"b":2},{"c":3}]})", 0},
      {R"({})", AnswerKind::kSuccess, R"({"result":[]})", 0},
      {R"({"p2":[{"b":2}]})", AnswerKind::kSuccess, R"({"result":[{"b":2}]})", 0},
  });
  ExpectAnswers<ZYL::ParametersLength>({
      {R"({"array":[{},{},{}]})", AnswerKind::kSuccess, R"({"length":3})", 0},
      {R"({})", AnswerKind::kSuccess, R"({"length":0})", 0},
  });
}

TEST(ArrayFunctions, PushAndPopWorkAtTheEnd) {
  ExpectAnswers<ZYL::ParametersPush>({
      {R"({"array":[{"a":1}],"param":{"b":2}})", AnswerKind::kSuccess,
       R"({"result":[{"a":1},{"b":2}]})", 0},
      {R"({"param":{"b":2}})", AnswerKind::kSuccess, R"({"result":[{"b":2}]})", 0},
      // An absent "param" is the empty record.
      {R"({"array":[{"a":1}]})", AnswerKind::kSuccess, R"({"result":[{"a":1},{}]})", 0},
  });
  ExpectAnswers<ZYL::ParametersPop>({
      {R"({"array":[{"a":1},{"b":2}]})", AnswerKind::kSuccess,
       R"({"param":{"b":2},"result":[{"a":1}]})", 0},
      {R"({"array":[{"a":1}]})", AnswerKind::kSuccess, R"({"param":{"a":1},"result":[]})", 0},
      {R"({"array":[]})", AnswerKind::kError,
       R"({"errorCode":-1,"error":"The parameters array is empty"})", ZYL::E_FAIL},
      {R"({})", AnswerKind::kError, R"({"errorCode":-1,"error":"The parameters array is empty"})",
       ZYL::E_FAIL},
  });
}

TEST(ArrayFunctions, Reverse) {
  ExpectAnswers<ZYL::ParametersReverse>({
      {R"({"array":[{"a":1}]})", AnswerKind::kSuccess, R"({"result":[{"a":1}]})", 0},
      {R"({"array":[{"a":1},{"b":2}]})", AnswerKind::kSuccess, R"({"result":[{"b":2},{"a":1}]})",
       0},
      {R"({"array":[{"a":1},{"b":2},{"c":3}]})", AnswerKind::kSuccess,
       R"({"result":[{"c":3},{"b":2},{"a":1}]})", 0},
      {R"({})", AnswerKind::kError, R"({"errorCode":-1,"error":"Array is empty"})", ZYL::E_FAIL},
  });
}

TEST(ArrayFunctions, AnArrayThatDoesNotHoldRecordsCountsAsEmpty) {
  ExpectAnswers<ZYL::ParametersLength>({
      {R"({"array":[1,2]})", AnswerKind::kSuccess, R"({"length":0})", 0},
      {R"({"array":{"a":1}})", AnswerKind::kSuccess, R"({"length":0})", 0},
  });
}

}  // namespace
