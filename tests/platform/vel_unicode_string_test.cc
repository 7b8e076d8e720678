// VelUnicodeString: code-point positions, search, repair of invalid UTF-8, order.
#include "VelUnicodeString.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(VelUnicodeString, CountsCodePointsNotBytes) {
  EXPECT_EQ(VelUnicodeString("").GetLengthInChar(), 0);
  EXPECT_EQ(VelUnicodeString("abc").GetLengthInChar(), 3);
  EXPECT_EQ(VelUnicodeString("h\xC3\xA9llo").GetLengthInChar(), 5);       // é
  EXPECT_EQ(VelUnicodeString("\xF0\x9F\x98\x80!").GetLengthInChar(), 2);  // U+1F600
}

TEST(VelUnicodeString, SearchFindsFirstOccurrenceAtOrAfterStart) {
  struct Case {
    const char* text;
    const char* search;
    int start;
    int expected;
  };
  const Case cases[] = {
      {"hello world", "o", 0, 4},
      {"hello world", "o", 5, 7},
      {"hello world", "world", 0, 6},
      {"hello world", "xyz", 0, -1},
      {"hello world", "hello", 1, -1},
      {"hello", "", 0, 0},
      {"hello", "", 3, 3},
      {"hello", "", 5, 5},
      {"hello", "", 6, -1},
      {"hello", "o", -4, 4},
      {"", "", 0, 0},
      {"", "a", 0, -1},
      {"ab", "abc", 0, -1},
      {"abab", "ab", 1, 2},
      {"h\xC3\xA9llo w\xC3\xB6rld", "w\xC3\xB6", 0, 6},
      {"h\xC3\xA9llo w\xC3\xB6rld", "l", 4, 9},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9", 2, 2},
      {"aaaaaaaaab", "aaab", 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search + " from " + std::to_string(c.start));
    EXPECT_EQ(VelUnicodeString(c.text).SearchSubString(c.search, c.start, VelSearchFirst),
              c.expected);
  }
}

TEST(VelUnicodeString, SearchStaysExactWhenCandidatesAreFrequent) {
  // Many near-misses make the search change method part-way through the text.
  struct Case {
    std::string text;
    std::string search;
    int start;
    int expected;
  };
  const Case cases[] = {
      {std::string(1000, 'a') + "b", "ab", 0, 999},
      {std::string(1000, 'a') + "b", std::string(63, 'a') + "b", 0, 937},
      {std::string(5000, 'a'), std::string(63, 'a') + "b", 0, -1},
      {[] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "ab";
         return s + "abc";
       }(),
       "abc", 0, 1000},
      {std::string(3000, 'a') + "\xC3\xA9" + std::string(10, 'a') + "b", "ab", 10, 3010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search + " at " + std::to_string(c.expected));
    EXPECT_EQ(VelUnicodeString(c.text).SearchSubString(VelUnicodeString(c.search), c.start,
                                                       VelSearchFirst),
              c.expected);
  }
}

TEST(VelUnicodeString, SubStringClipsToTheString) {
  const VelUnicodeString text("h\xC3\xA9llo");
  EXPECT_EQ(text.SubString(0, 2).Utf8(), "h\xC3\xA9");
  EXPECT_EQ(text.SubString(1, 100).Utf8(), "\xC3\xA9llo");
  EXPECT_EQ(text.SubString(4, 1).Utf8(), "o");
  EXPECT_EQ(text.SubString(5, 1).Utf8(), "");
  EXPECT_EQ(text.SubString(2, 0).Utf8(), "");
  EXPECT_EQ(text.SubString(-3, 2).Utf8(), "h\xC3\xA9");
  EXPECT_EQ(text.SubString(1, 2).GetLengthInChar(), 2);
}

TEST(VelUnicodeString, InvalidUtf8IsRepairedVisiblyOrRefused) {
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                        // overlong: no valid prefix
      {"\xE2\x82", fffd},                               // truncated: one maximal subpart
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"ok\xE2\x82\xAC", "ok\xE2\x82\xAC"},             // valid: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repaired);
    EXPECT_EQ(VelUnicodeString(c.bytes).Utf8(), c.repaired);
    VelUnicodeString strict("untouched");
    const bool valid = c.bytes == c.repaired;
    EXPECT_EQ(VelUnicodeString::FromUtf8(c.bytes, strict), valid);
    EXPECT_EQ(strict.Utf8(), valid ? c.bytes : "untouched");
  }
}

TEST(VelUnicodeString, SortCompareIsCodePointOrder) {
  const char* ordered[] = {
      "", "A", "Z", "a", "ab", "b", "\xC3\xA9", "\xEF\xBF\xBF", "\xF0\x90\x80\x80"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(i);
    const VelUnicodeString lower(ordered[i]);
    const VelUnicodeString higher(ordered[i + 1]);
    EXPECT_LT(lower.SortCompare(higher), 0);
    EXPECT_GT(higher.SortCompare(lower), 0);
    EXPECT_EQ(lower.SortCompare(VelUnicodeString(ordered[i])), 0);
  }
}

TEST(VelUnicodeString, JoinsKeepLengthsRight) {
  const VelUnicodeString middle("\xC3\xA9t\xC3\xA9");
  const VelUnicodeString joined = "<" + middle + ">";
  EXPECT_EQ(joined.Utf8(), "<\xC3\xA9t\xC3\xA9>");
  EXPECT_EQ(joined.GetLengthInChar(), 5);
  EXPECT_EQ((middle + middle).GetLengthInChar(), 6);
  VelUnicodeString moved = std::move(joined);
  EXPECT_EQ(moved.GetLengthInChar(), 5);
  VelUnicodeString copy;
  copy = moved;
  EXPECT_EQ(copy, moved);
}

TEST(VelUnicodeString, ConcurrentReadersShareOneString) {
  const VelUnicodeString text(std::string(1000, 'x') + "\xC3\xA9" + "needle");
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&text] {
      for (int k = 0; k < 200; ++k) {
        EXPECT_EQ(text.GetLengthInChar(), 1007);
        EXPECT_EQ(text.SearchSubString("needle", 0, VelSearchFirst), 1001);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
}

}  // namespace
