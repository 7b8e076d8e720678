// The record and array functions, through their function objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/base/status.h"
#include "functions/records.h"
#include "support/answer_table.h"
#include "support/nested_record.h"

namespace {

using zylplatform::AnswerKind;

using zyltest::ExpectAnswers;

// Each row gives the input record and the expected answer, and an error row adds the answer kind
// and the returned status. The second row nests an object, an array, a null and a fraction, so
// that a loss at an inner level shows.
TEST(RecordFunctions, EchoAnswersTheIncomingRecordUnchanged) {
  ExpectAnswers<ZYL::EchoParameters>({
      {R"({})", R"({})"},
      {R"({"a":{"b":[1,"x",null,{"c":2.5}]},"d":true})",
       R"({"a":{"b":[1,"x",null,{"c":2.5}]},"d":true})"},
  });
}

// The order of members does not count: {"a":1,"b":"x"} equals {"b":"x","a":1} and answers the
// empty record. Each difference is a line made of the path, the left value and the right value, as
// in "/a: 1 != 2".
TEST(RecordFunctions, AreEqualsAnswersTheDifferencesOnTheErrorPath) {
  ExpectAnswers<ZYL::ParametersAreEquals>({
      {R"({"lhs":{"a":1,"b":"x"},"rhs":{"b":"x","a":1}})", R"({})"},
      {R"({"lhs":{"a":1},"rhs":{"a":2}})", R"({"differences":["/a: 1 != 2"]})", AnswerKind::kError,
       ZYL::E_FAIL},
      // An absent side is the empty record, never a null dereference.
      {R"({"rhs":{}})", R"({})"},
      {R"({})", R"({})"},
      {R"({"lhs":{"a":1}})", R"({"differences":["/a: missing on the right"]})", AnswerKind::kError,
       ZYL::E_FAIL},
  });
}

// A hundred lines each naming a long path made the answer tens of times the
// records compared; long lines lose the middle of their path instead, and
// keep how it starts and the property and values at its end.
TEST(RecordFunctions, AreEqualsBoundsTheAnswerWhateverThePathLength) {
  // Every path holds this name, so a hundred lines left whole would need about 2,000,000 bytes,
  // against some 42,000 for the inputs, which hold the name only twice.
  const std::string name(20000, 'n');
  std::string lhs;
  std::string rhs;
  for (int i = 0; i < 150; ++i) {
    // The comma goes before each member but the first: i = 0 gives "a0": and i = 1 gives ,"a1":.
    // The values are 0 on the left and 1 on the right, so all 150 members differ.
    const std::string member = (i ? ",\"a" : "\"a") + std::to_string(i) + "\":";
    lhs += member + "0";
    rhs += member + "1";
  }
  const std::string inputs =
      R"({"lhs":{")" + name + R"(":{)" + lhs + R"(}},"rhs":{")" + name + R"(":{)" + rhs + "}}}";
  ZYL::ParametersAreEquals equals;
  const zyltest::CallResult result = zyltest::Run(equals, inputs);
  ASSERT_EQ(result.kind(), AnswerKind::kError);
  // The bound is relative to the inputs: comparing two records must not answer more bytes than
  // were sent.
  EXPECT_LT(result.text().size(), inputs.size());
  std::vector<VelUnicodeString> lines;
  ASSERT_GE(result.record().ReadStringArray("differences", lines), 0);
  ASSERT_EQ(lines.size(), 101u);
  const std::string first = lines[0].Utf8();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(first.rfind("/nnnn", 0), 0u) << first;
  EXPECT_NE(first.find("\u2026"), std::string::npos);
  // The letters before "/a0" show that the end of the long name survives after the ellipsis, not
  // just the last property.
  const std::string end = "nnnn/a0: 0 != 1";
  EXPECT_EQ(first.substr(first.size() - end.size()), end);
  EXPECT_EQ(lines[100].Utf8(), "\u2026 and 50 more differences");

  // A name of several-byte characters is cut between characters.
  std::string wide;
  // Each of these characters takes two bytes in UTF-8. The path starts with the three bytes "/xy",
  // so the characters begin at odd offsets and a cut at an even byte offset would split one.
  for (int i = 0; i < 500; ++i) wide += "\u00e9";
  const zyltest::CallResult cut =
      zyltest::Run(equals, R"({"lhs":{"xy)" + wide + R"(":1},"rhs":{"xy)" + wide + R"(":2}})");
  ASSERT_GE(cut.record().ReadStringArray("differences", lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  const std::string line = lines[0].Utf8();
  const std::string tail = "\u00e9\u00e9: 1 != 2";
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  // Five bytes are the slash, the two letters and one whole two-byte character.
  EXPECT_EQ(line.substr(0, 5), "/xy\u00e9");
  // A whole character must stand on each side of the ellipsis; a cut by bytes could leave half of
  // one there.
  EXPECT_NE(line.find("\u00e9\u2026\u00e9"), std::string::npos) << line;
}

// The filter lists what to remove, not what to keep. Naming "a" twice fails, because the first
// removal has already taken it. The error names the missing property even when others in the list
// exist, and no filtered record comes with it.
TEST(RecordFunctions, FilterDropsNamedPropertiesOrNamesTheMissingOne) {
  ExpectAnswers<ZYL::ParametersFilter>({
      {R"({"parameter":{"a":1,"b":2,"c":3},"filter":["a","c"]})",
       R"({"filteredParameters":{"b":2}})"},
      {R"({"parameter":{"a":1}})", R"({"filteredParameters":{"a":1}})"},
      {R"({"parameter":{"a":1},"filter":[]})", R"({"filteredParameters":{"a":1}})"},
      {R"({"parameter":{"a":1,"b":2},"filter":["a","a"]})",
       R"({"errorCode":-1,"error":"property a not found into the parameter"})", AnswerKind::kError,
       ZYL::E_FAIL},
      {R"({"parameter":{"a":1,"b":2},"filter":["a","zz","b"]})",
       R"({"errorCode":-1,"error":"property zz not found into the parameter"})", AnswerKind::kError,
       ZYL::E_FAIL},
      {R"({"filter":["x"]})",
       R"({"errorCode":-1,"error":"property x not found into the parameter"})", AnswerKind::kError,
       ZYL::E_FAIL},
  });
}

// The second export row and the first import row mirror each other: the output of one is the input
// of the other, with the quotes escaped inside the string.
TEST(RecordFunctions, ExportAndImportAreEachOthersInverse) {
  ExpectAnswers<ZYL::ParametersExportToString>({
      {R"({})", R"({"string":"{}"})"},
      {R"({"a":[1,2.5,"x"]})", R"({"string":"{\"a\":[1,2.5,\"x\"]}"})"},
  });
  ExpectAnswers<ZYL::ParametersImportFromString>({
      {R"({"string":"{\"a\":[1,2.5,\"x\"]}"})", R"({"a":[1,2.5,"x"]})"},
      // A refused text answers the error; OnCall returns that answer's status.
      {R"({"string":"[1,2]"})",
       R"({"errorCode":1,"error":"ZYL::Parameters::ImportFromString failed"})", AnswerKind::kError,
       0},
      {R"({})", R"({"errorCode":1,"error":"ZYL::Parameters::ImportFromString failed"})",
       AnswerKind::kError, 0},
  });
}

// An absent array counts as an empty one, so no input at all still succeeds, with an empty result
// or a length of 0. The elements of "p1" come before those of "p2".
TEST(ArrayFunctions, ConcatAndLength) {
  ExpectAnswers<ZYL::ParametersConcat>({
      {R"({"p1":[{"a":1}],"p2":[{"b":2},{"c":3}]})", R"({"result":[{"a":1},{"b":2},{"c":3}]})"},
      {R"({})", R"({"result":[]})"},
      {R"({"p2":[{"b":2}]})", R"({"result":[{"b":2}]})"},
  });
  ExpectAnswers<ZYL::ParametersLength>({
      {R"({"array":[{},{},{}]})", R"({"length":3})"},
      {R"({})", R"({"length":0})"},
  });
}

// Pop answers both the last element, as "param", and the array without it, as "result". An empty
// or absent array has nothing to pop and is an error, while a push onto an absent array starts a
// new one.
TEST(ArrayFunctions, PushAndPopWorkAtTheEnd) {
  ExpectAnswers<ZYL::ParametersPush>({
      {R"({"array":[{"a":1}],"param":{"b":2}})", R"({"result":[{"a":1},{"b":2}]})"},
      {R"({"param":{"b":2}})", R"({"result":[{"b":2}]})"},
      // An absent "param" is the empty record.
      {R"({"array":[{"a":1}]})", R"({"result":[{"a":1},{}]})"},
  });
  ExpectAnswers<ZYL::ParametersPop>({
      {R"({"array":[{"a":1},{"b":2}]})", R"({"param":{"b":2},"result":[{"a":1}]})"},
      {R"({"array":[{"a":1}]})", R"({"param":{"a":1},"result":[]})"},
      {R"({"array":[]})", R"({"errorCode":-1,"error":"The parameters array is empty"})",
       AnswerKind::kError, ZYL::E_FAIL},
      {R"({})", R"({"errorCode":-1,"error":"The parameters array is empty"})", AnswerKind::kError,
       ZYL::E_FAIL},
  });
}

// A push puts "param" one level deeper than the input held it.
TEST(ArrayFunctions, PushKeepsADeepParamOrSaysWhyItCannot) {
  using ZYL::Parameters;
  ZYL::ParametersPush push;
  // "param" is itself a level, so a chain of kMaxDepth - 1 fills the import limit exactly. In the
  // answer the chain sits one level deeper, past that limit but still within what a write may
  // build.
  Parameters inputs;
  // The whole input as deep as an import allows.
  inputs.WriteParameters("param", zyltest::Chain(Parameters::kMaxDepth - 1));
  zyltest::CallResult result = zyltest::Run(push, inputs);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.kind(), AnswerKind::kSuccess);
  std::vector<Parameters> list;
  ASSERT_GE(result.record().ReadParametersArray("result", "Parameters", list), 0);
  ASSERT_EQ(list.size(), 1u);
  // Comparing the whole chain shows that no level was cut off on the way.
  EXPECT_EQ(list[0], zyltest::Chain(Parameters::kMaxDepth - 1));

  // As deep as a write may build: one level more cannot be.
  inputs.WriteParameters("param", zyltest::Chain(Parameters::kMaxWriteDepth - 1));
  result = zyltest::Run(push, inputs);
  // A result too deep to build must fail openly, by status and by answer, rather than succeed with
  // a shortened record.
  EXPECT_EQ(result.status, ZYL::E_FAIL);
  EXPECT_EQ(result.kind(), AnswerKind::kError);
  EXPECT_EQ(result.text(), R"({"errorCode":-2,"error":"answer nested deeper than 576 levels"})");
}

// Both an even and an odd length are covered; with three elements the middle one stays in place.
// Unlike concat and length, reverse treats an absent array as an error.
TEST(ArrayFunctions, Reverse) {
  ExpectAnswers<ZYL::ParametersReverse>({
      {R"({"array":[{"a":1}]})", R"({"result":[{"a":1}]})"},
      {R"({"array":[{"a":1},{"b":2}]})", R"({"result":[{"b":2},{"a":1}]})", AnswerKind::kSuccess,
       0},
      {R"({"array":[{"a":1},{"b":2},{"c":3}]})", R"({"result":[{"c":3},{"b":2},{"a":1}]})"},
      {R"({})", R"({"errorCode":-1,"error":"Array is empty"})", AnswerKind::kError, ZYL::E_FAIL},
  });
}

// A wrong type is no error here: [1,2] gives 0, not 2, and an object in place of the array gives 0
// as well.
TEST(ArrayFunctions, AnArrayThatDoesNotHoldRecordsCountsAsEmpty) {
  ExpectAnswers<ZYL::ParametersLength>({
      {R"({"array":[1,2]})", R"({"length":0})"},
      {R"({"array":{"a":1}})", R"({"length":0})"},
  });
}

}  // namespace
