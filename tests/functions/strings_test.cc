// The string functions, through their function objects.
#include "functions/strings.h"

#include <gtest/gtest.h>

#include "support/answer_table.h"

namespace {

using zyltest::ExpectAnswers;

// An absent part is the empty string, so a single part comes back as it is.
TEST(StringFunctions, Concat) {
  ExpectAnswers<ZYL::StringConcat>({
      {R"({"string1":"ab","string2":"cd"})", R"({"concat":"abcd"})"},
      {R"({})", R"({"concat":""})"},
      {R"({"string2":"only"})", R"({"concat":"only"})"},
      {R"({"string1":"é","string2":"ü"})", R"({"concat":"éü"})"},
  });
}

// The index counts characters, not bytes: in "ééx" the x is at 2, although four bytes precede it.
// With several matches the first one counts, and without a match "index" is left out rather than
// given a special value.
TEST(StringFunctions, ContainsAnswersIndexOnlyWhenFound) {
  ExpectAnswers<ZYL::StringContains>({
      {R"({"string":"abcdef","search":"abc"})", R"({"contains":true,"index":0})"},
      {R"({"string":"abcdef","search":"def"})", R"({"contains":true,"index":3})"},
      {R"({"string":"abcabc","search":"c"})", R"({"contains":true,"index":2})"},
      {R"({"string":"ééx","search":"x"})", R"({"contains":true,"index":2})"},
      {R"({"string":"abcdef","search":"xyz"})", R"({"contains":false})"},
  });
}

// An absent "start" is the empty string, which begins every value. A start longer than the value
// answers false.
TEST(StringFunctions, StartWith) {
  ExpectAnswers<ZYL::StringStartWith>({
      {R"({"value":"abcdef","start":"abc"})", R"({"startWith":true})"},
      {R"({"value":"abab","start":"ab"})", R"({"startWith":true})"},
      {R"({"value":"xabc","start":"abc"})", R"({"startWith":false})"},
      {R"({"value":"ab","start":"abc"})", R"({"startWith":false})"},
      {R"({"value":"ab"})", R"({"startWith":true})"},
  });
}

// In "abab" the first "ab" is at 0, so judging by the first match alone would wrongly answer
// false. An end longer than the value, "abc" against "bc", must answer false as well.
TEST(StringFunctions, EndWithLooksAtTheEndEvenWhenTheTextOccursEarlier) {
  ExpectAnswers<ZYL::StringEndWith>({
      {R"({"value":"abab","end":"ab"})", R"({"endWith":true})"},
      {R"({"value":"abcdef","end":"def"})", R"({"endWith":true})"},
      {R"({"value":"abc","end":"abc"})", R"({"endWith":true})"},
      {R"({"value":"abcx","end":"abc"})", R"({"endWith":false})"},
      {R"({"value":"bc","end":"abc"})", R"({"endWith":false})"},
      {R"({"value":"xéé","end":"é"})", R"({"endWith":true})"},
      {R"({"value":"ab"})", R"({"endWith":true})"},
  });
}

// Only the first delimiter splits, so "a::b::c" leaves "b::c" whole. Without a delimiter in the
// text, all of it goes to "before". A delimiter of several bytes is skipped entirely.
TEST(StringFunctions, SplitAtTheFirstDelimiter) {
  ExpectAnswers<ZYL::StringSplit>({
      {R"({"string":"key=value","delimiter":"="})", R"({"before":"key","after":"value"})"},
      {R"({"string":"key=","delimiter":"="})", R"({"before":"key","after":""})"},
      {R"({"string":"=value","delimiter":"="})", R"({"before":"","after":"value"})"},
      {R"({"string":"a::b::c","delimiter":"::"})", R"({"before":"a","after":"b::c"})"},
      {R"({"string":"no delimiter","delimiter":"="})", R"({"before":"no delimiter","after":""})"},
      {R"({"string":"héllo→wörld","delimiter":"→"})", R"({"before":"héllo","after":"wörld"})"},
      {R"({})", R"({"before":"","after":""})"},
  });
}

}  // namespace
