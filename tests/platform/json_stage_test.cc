// What the JSON reader relies on of simdjson, so that a library update that
// changes it fails here rather than in what import accepts: its first stage's
// structural positions and refusals, its string copy, and its number parser
// as the reader calls it (checked against std::from_chars).
#include <gtest/gtest.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "parameters/json_number.h"

namespace ZYL::internal {
namespace {

using Stage = simdjson::internal::dom_parser_implementation;

std::unique_ptr<Stage> MakeStage() {
  std::unique_ptr<Stage> stage;
  EXPECT_EQ(simdjson::get_active_implementation()->create_dom_parser_implementation(4096, 1, stage),
            simdjson::SUCCESS);
  return stage;
}

// The text with simdjson's padding after it, a NUL first, as the reader has it.
std::vector<unsigned char> Padded(const std::string& text) {
  std::vector<unsigned char> padded(text.begin(), text.end());
  padded.resize(text.size() + simdjson::SIMDJSON_PADDING, 0);
  return padded;
}

TEST(JsonStageTest, FirstStageMarksStructuralCharactersAndScalarStartsOnly) {
  // Commas, brackets and an escaped quote inside a string are not marked;
  // whitespace never is.
  const std::string text = R"({"a":[1,true,"x\",]"],"b" :-2.5})";
  const std::vector<std::uint32_t> expected = {0, 1, 4, 5, 6, 7, 8, 12, 13, 20, 21, 22, 26, 27, 31};
  std::unique_ptr<Stage> stage = MakeStage();
  std::vector<unsigned char> padded = Padded(text);
  ASSERT_EQ(stage->stage1(padded.data(), text.size(), simdjson::stage1_mode::regular),
            simdjson::SUCCESS);
  std::vector<std::uint32_t> found(stage->structural_indexes.get(),
                                   stage->structural_indexes.get() + stage->n_structural_indexes);
  EXPECT_EQ(found, expected);
}

// The reader copies strings without looking at their bytes: the first stage
// must refuse what no string may hold.
TEST(JsonStageTest, FirstStageRefusesUnclosedStringsInvalidUtf8AndControlCharacters) {
  const std::string refused[] = {
      R"({"a":"x})",      "{\"a\":\"\xff\"}", "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\x01\"}", "{\"a\":\"\t\"}",   "{\"\xc3\":1}",
  };
  std::unique_ptr<Stage> stage = MakeStage();
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    std::vector<unsigned char> padded = Padded(text);
    EXPECT_NE(stage->stage1(padded.data(), text.size(), simdjson::stage1_mode::regular),
              simdjson::SUCCESS);
  }
}

// Taken up at any byte outside an escape, the copy unescapes up to the
// closing quote and says where its output ends; a bad escape gives nullptr.
TEST(JsonStageTest, StringCopyUnescapesToTheClosingQuote) {
  struct Case {
    std::string raw;  // after the opening quote
    std::optional<std::string> copied;
  };
  const Case cases[] = {
      {R"(plain" tail)", "plain"},
      {R"(a\"b\\c\/d\b\f\n\r\t" )", "a\"b\\c/d\b\f\n\r\t"},
      {R"(\u0000\u00e9\ud83d\ude00" )", std::string("\0\xc3\xa9\xf0\x9f\x98\x80", 7)},
      {std::string(100, 'x') + "\\n" + std::string(100, 'y') + "\" ",
       std::string(100, 'x') + "\n" + std::string(100, 'y')},
      {R"(\x" )", std::nullopt},
      {R"(\ud800" )", std::nullopt},
      {R"(\ud800\u0041" )", std::nullopt},
  };
  std::unique_ptr<Stage> stage = MakeStage();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.raw);
    std::vector<unsigned char> padded = Padded(row.raw);
    std::vector<std::uint8_t> out(row.raw.size() + 256);
    const std::uint8_t* end = stage->parse_string(padded.data(), out.data());
    if (!row.copied) {
      EXPECT_EQ(end, nullptr);
      continue;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()),
                          static_cast<std::size_t>(end - out.data())),
              *row.copied);
  }
}

// A number token followed by a delimiter, as in a text.
std::optional<JsonNumber> Read(const std::string& token) {
  std::vector<unsigned char> padded = Padded(token + ",");
  JsonNumber number{};
  if (!ReadNumber(padded.data(), number)) return std::nullopt;
  return number;
}

std::uint64_t Bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(JsonStageTest, NumbersKeepTheirKindAndExactValue) {
  struct Case {
    std::string token;
    std::optional<JsonNumber> number;
  };
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"0", JsonNumber{Kind::kInt64, 0}},
      {"-0", JsonNumber{Kind::kInt64, 0}},  // an integer: no sign to keep
      {"-0.0", JsonNumber{Kind::kDouble, Bits(-0.0)}},
      {"-12", JsonNumber{Kind::kInt64, static_cast<std::uint64_t>(std::int64_t{-12})}},
      {"9223372036854775807", JsonNumber{Kind::kInt64, 9223372036854775807u}},
      {"9223372036854775808", JsonNumber{Kind::kUint64, 9223372036854775808u}},
      {"18446744073709551615", JsonNumber{Kind::kUint64, 18446744073709551615u}},
      {"-9223372036854775808", JsonNumber{Kind::kInt64, static_cast<std::uint64_t>(kMin)}},
      // Integers 64 bits cannot hold become the nearest double.
      {"18446744073709551616", JsonNumber{Kind::kDouble, Bits(18446744073709551616.0)}},
      {"-9223372036854775809", JsonNumber{Kind::kDouble, Bits(-9223372036854775808.0)}},
      {"123456789012345678901234567890", JsonNumber{Kind::kDouble, Bits(1.2345678901234568e29)}},
      {"1E+2", JsonNumber{Kind::kDouble, Bits(100.0)}},
      {"0.1", JsonNumber{Kind::kDouble, Bits(0.1)}},
      {"3.1415926535897932384626433832795028841971693993751",
       JsonNumber{Kind::kDouble, Bits(3.141592653589793)}},
      {"2.2250738585072011e-308", JsonNumber{Kind::kDouble, Bits(2.2250738585072011e-308)}},
      {"4.9e-324", JsonNumber{Kind::kDouble, Bits(std::numeric_limits<double>::denorm_min())}},
      {"1.7976931348623157e308", JsonNumber{Kind::kDouble, Bits(1.7976931348623157e308)}},
      // Below the smallest double: a zero of the number's sign.
      {"1e-400", JsonNumber{Kind::kDouble, Bits(0.0)}},
      {"-1e-400", JsonNumber{Kind::kDouble, Bits(-0.0)}},
      {"-0.0000001e-99999999999999999999", JsonNumber{Kind::kDouble, Bits(-0.0)}},
      // Refused: beyond every double, or not a number.
      {"1e400", std::nullopt},
      {"-1.7976931348623159e308", std::nullopt},
      {std::string(1, '1').append(400, '0'), std::nullopt},
      {"01", std::nullopt},
      {"-", std::nullopt},
      {"1.", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"-01234567890123456789012", std::nullopt},
      {"1.5x", std::nullopt},
      {"12345678901234567890123x", std::nullopt},
      {"1-2", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.token);
    const std::optional<JsonNumber> number = Read(row.token);
    ASSERT_EQ(number.has_value(), row.number.has_value());
    if (!number) continue;
    EXPECT_EQ(number->kind, row.number->kind);
    EXPECT_EQ(number->bits, row.number->bits);
  }
}

// Random decimals of every length and exponent round as std::from_chars does.
TEST(JsonStageTest, DoublesRoundLikeFromChars) {
  std::mt19937_64 random(11);
  for (int n = 0; n < 20000; ++n) {
    std::string token = random() % 2 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 25);
    token += static_cast<char>('1' + random() % 9);
    for (int d = 1; d < digits; ++d) token += static_cast<char>('0' + random() % 10);
    token.insert(token.size() - static_cast<std::size_t>(random() % digits), 1, '.');
    if (token.back() == '.') token += '0';
    token += 'e';
    token += std::to_string(static_cast<int>(random() % 700) - 350);
    SCOPED_TRACE(token);
    double expected = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), expected);
    const std::optional<JsonNumber> number = Read(token);
    if (error == std::errc::result_out_of_range) continue;  // the table covers both ends
    ASSERT_TRUE(number.has_value());
    ASSERT_EQ(number->kind, Kind::kDouble);
    ASSERT_EQ(number->bits, Bits(expected));
  }
}

}  // namespace
}  // namespace ZYL::internal
