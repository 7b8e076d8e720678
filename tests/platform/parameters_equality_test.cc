// Equality of records and ParametersHelper::FindDifferences: numbers by
// value across kinds, order-free records, ordered arrays, readable lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/parameters_test.h"
#include "zyl/parameters.h"

namespace ZYL {
namespace {

using zyltest::Record;

// Returns just the lines FindDifferences adds for the pair, and checks on each call that its
// result agrees both with operator== and with whether it added a line. A table row that goes
// through here therefore tests the two comparisons against each other as well as the wording.
std::vector<std::string> Differences(const Parameters& lhs, const Parameters& rhs,
                                     const char* path = "") {
  // One line is already in the list, so clearing or overwriting it would show. That is why "equal"
  // means a size of 1, and why the copy below starts at index 1.
  std::vector<VelUnicodeString> lines{VelUnicodeString("kept")};
  bool equal = ParametersHelper::FindDifferences(VelUnicodeString(path), lhs, rhs, lines);
  EXPECT_EQ(lines.front().Utf8(), "kept") << "lines are appended";
  EXPECT_EQ(equal, lines.size() == 1);
  EXPECT_EQ(equal, lhs == rhs);
  std::vector<std::string> texts;
  for (std::size_t i = 1; i < lines.size(); ++i) texts.push_back(lines[i].Utf8());
  return texts;
}

TEST(ParametersEqualityTest, ComparesByValueAndIgnoresMemberOrder) {
  struct Case {
    const char* lhs;
    const char* rhs;
    bool equal;
  };
  // The large numbers show that comparison across kinds is exact, not done by converting to
  // double. 9007199254740993 is 2^53 + 1 and would round to 2^53, giving a false match.
  // 18446744073709551615 is one below the double 2^64. -2^63 is held exactly by both kinds, so
  // that row is equal.
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", R"({"b":"x","a":1})", true},
      {R"({"a":3})", R"({"a":3.0})", true},
      {R"({"a":0})", R"({"a":-0.0})", true},
      {R"({"a":null})", R"({"a":null})", true},
      {R"({"a":[1,[2,{}]]})", R"({"a":[1.0,[2,{}]]})", true},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1}})", true},
      {R"({"a":18446744073709551615})", R"({"a":1.8446744073709552e19})", false},
      {R"({"a":9007199254740993})", R"({"a":9007199254740992.0})", false},
      {R"({"a":-9223372036854775808})", R"({"a":-9.223372036854775808e18})", true},
      {R"({"a":1})", R"({"a":true})", false},
      {R"({"a":"3"})", R"({"a":3})", false},
      {R"({"a":null})", R"({"a":0})", false},
      {R"({"a":[1,2]})", R"({"a":[2,1]})", false},
      {R"({"a":[1]})", R"({"a":[1,1]})", false},
      {R"({"a":{}})", R"({"a":[]})", false},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"({"a":"é"})", R"({"a":"e"})", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.lhs) + " vs " + row.rhs);
    Parameters lhs = Record(row.lhs);
    Parameters rhs = Record(row.rhs);
    EXPECT_EQ(lhs == rhs, row.equal);
    // Compared both ways round, since a mixed pair such as an integer and a double must give the
    // same answer whichever side each is on.
    EXPECT_EQ(rhs == lhs, row.equal);
    EXPECT_EQ(lhs != rhs, !row.equal);
  }
}

// These records come from the typed writers rather than from import, so the call fixes each
// number's kind. The comparisons form a chain, int32 to int64 to uint32 to double, with each link
// crossing one kind.
TEST(ParametersEqualityTest, WrittenNumberKindsCompareByValue) {
  Parameters int32, int64, uint32, real;
  int32.WriteInt32("n", 3);
  int64.WriteInt64("n", 3);
  uint32.WriteUint32("n", 3);
  real.WriteDouble("n", 3.0);
  EXPECT_EQ(int32, int64);
  EXPECT_EQ(int64, uint32);
  EXPECT_EQ(uint32, real);
  Parameters negative;
  negative.WriteInt32("n", -3);
  EXPECT_NE(negative, uint32);
}

TEST(ParametersEqualityTest, LargeRecordsInAnotherOrderAreEqual) {
  std::vector<std::string> members;
  for (int i = 0; i < 300; ++i) {
    // Each value holds its own index, so pairing members by position, or checking names without
    // values, would not pass for equality after the shuffle.
    members.push_back("\"k" + std::to_string(i) + "\":{\"v\":" + std::to_string(i) + "}");
  }
  auto join = [](const std::vector<std::string>& parts) {
    std::string text = "{\"r\":{";
    for (const std::string& part : parts) text += part + ",";
    // The last part leaves a comma behind, which becomes the brace closing the inner record. With
    // no parts this would overwrite the opening brace instead, so the list must not be empty.
    text.back() = '}';
    return text + "}";
  };
  Parameters ordered = Record(join(members));
  std::shuffle(members.begin(), members.end(), std::mt19937(7));
  Parameters shuffled = Record(join(members));
  EXPECT_EQ(ordered, shuffled);
  // One member is swapped for another name, leaving the count at 300, so the records differ only
  // by a name that has no partner.
  members.back() = R"("k_other":{"v":0})";
  EXPECT_NE(ordered, Record(join(members)));
}

TEST(ParametersEqualityTest, DifferencesNameEachPlaceByItsPointer) {
  struct Case {
    const char* lhs;
    const char* rhs;
    std::vector<std::string> lines;
  };
  // Left-hand members come first in their own order, then those found only on the right. In a path
  // "~" is written "~0" and "/" is written "~1", so "~/" inside "c~d" becomes "/c~0d/~0~1". Arrays
  // of unequal length give one line with both sizes, then only the elements both sides have: with
  // 3 against 4, index 3 gets no line of its own.
  const Case cases[] = {
      {R"({"a":1})", R"({"a":1.0})", {}},
      {R"({"config":{"retries":3}})", R"({"config":{"retries":4}})", {"/config/retries: 3 != 4"}},
      {R"({"name":"x","b":1})",
       R"({"b":1,"x":2,"y":3})",
       {"/name: missing on the right", "/x: missing on the left", "/y: missing on the left"}},
      {R"({"a":"3"})", R"({"a":3})", {"/a: \"3\" != 3"}},
      {R"({"a/b":1,"c~d":{"~/":1}})",
       R"({"a/b":2,"c~d":{"~/":true}})",
       {"/a~1b: 1 != 2", "/c~0d/~0~1: 1 != true"}},
      {R"({"list":[1,{"x":1},3]})",
       R"({"list":[1,{"x":2},3,4]})",
       {"/list: 3 elements != 4 elements", "/list/1/x: 1 != 2"}},
      {R"({"list":[0]})", R"({"list":[]})", {"/list: 1 element != 0 elements"}},
      {R"({"a":{"x":1}})", R"({"a":[1]})", {"/a: {\"x\":1} != [1]"}},
      {R"({"a":null,"d":2.5})", R"({"a":false,"d":2})", {"/a: null != false", "/d: 2.5 != 2"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.lhs) + " vs " + row.rhs);
    EXPECT_EQ(Differences(Record(row.lhs), Record(row.rhs)), row.lines);
  }
}

TEST(ParametersEqualityTest, DifferencesFollowThePathAndCutLongValues) {
  Parameters lhs = Record(R"({"retries":3})");
  Parameters rhs = Record(R"({"retries":4})");
  EXPECT_EQ(Differences(lhs, rhs, "/config"), std::vector<std::string>{"/config/retries: 3 != 4"});

  // Each "é" takes two bytes, so a cut made by counting bytes alone could fall inside a character.
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "é";
  Parameters text;
  text.WriteString("t", long_text);
  // A member with no partner is reported without its value, so the long text does not appear here;
  // the next call gives it a partner and forces it to be printed.
  std::vector<std::string> lines = Differences(text, Parameters());
  ASSERT_EQ(lines, std::vector<std::string>{"/t: missing on the right"});
  lines = Differences(text, Record(R"({"t":0})"));
  ASSERT_EQ(lines.size(), 1u);
  // Seven bytes: four for "/t: ", one for the quote and two for the "é".
  EXPECT_EQ(lines[0].substr(0, 7), "/t: \"é");
  EXPECT_NE(lines[0].find("... != 0"), std::string::npos) << lines[0];
  // FromUtf8 serves as the check here: half of an "é" at the cut would leave the line invalid
  // UTF-8.
  VelUnicodeString checked;
  EXPECT_TRUE(VelUnicodeString::FromUtf8(lines[0], checked)) << "cut mid-character";
}

// However many differences there are, the list holds the first
// kMaxListedDifferences lines and one line counting the rest.
TEST(ParametersEqualityTest, DifferencesPastTheLimitAreCounted) {
  constexpr std::size_t kListed = ParametersHelper::kMaxListedDifferences;
  struct Case {
    std::size_t differences;
    std::string last;
  };
  // At the limit exactly there is no counting line, and the last entry is the hundredth name, k99,
  // since names start at k0. One more gives the singular wording, and a larger excess the plural.
  const Case cases[] = {
      {kListed, "/k99: 0 != 1"},
      {kListed + 1, "\u2026 and 1 more difference"},
      {kListed + 2500, "\u2026 and 2500 more differences"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.differences);
    Parameters lhs, rhs;
    for (std::size_t i = 0; i < row.differences; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 'k');
      lhs.WriteInt32(name.c_str(), 0);
      rhs.WriteInt32(name.c_str(), 1);
    }
    std::vector<VelUnicodeString> lines;
    EXPECT_FALSE(ParametersHelper::FindDifferences(VelUnicodeString(""), lhs, rhs, lines));
    // Past the limit the size stays at kListed + 1, the extra one being the line that counts the
    // rest.
    ASSERT_EQ(lines.size(), std::min(row.differences, kListed + 1));
    EXPECT_EQ(lines[0].Utf8(), "/k0: 0 != 1");
    EXPECT_EQ(lines.back().Utf8(), row.last);
  }
}

}  // namespace
}  // namespace ZYL
