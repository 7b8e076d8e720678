// The text form of ZYL::Parameters: what import accepts and refuses, how
// values are written, and that export then import gives back an equal record.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/parameters_test.h"
#include "zyl/parameters.h"

namespace ZYL {
namespace {

using test_support::ReadJsonDataFile;
using zyltest::Record;

TEST(ParametersJsonTest, RefusesEveryTextThatIsNotAJsonObject) {
  // The rows are std::string rather than char pointers so that two of them can hold a NUL byte;
  // their lengths, 3 and 7, are given because a plain literal would end at the NUL.
  const std::string kRefused[] = {
      "",
      " ",
      "[]",
      "1",
      "\"s\"",
      "null",
      "{} {}",
      "{}x",
      "{",
      "}",
      R"({"a"})",
      R"({"a":1,})",
      R"({,"a":1})",
      R"({'a':1})",
      R"({a:1})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":+1})",
      R"({"a":-})",
      R"({"a":1e})",
      R"({"a":NaN})",
      R"({"a":Infinity})",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":[1,]})",
      R"({"a":[1 2]})",
      R"({"a":false"b"})",  // a string right after a scalar
      R"({"a":[true"b"]})",
      R"({"a":null"b"})",
      R"({"a":12345678901234567890123"b"})",
      R"({"a":"x"1})",
      R"({"a":"x)",
      "{\"a\":\"\x01\"}",  // raw control character
      "{\"a\":\"\t\"}",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\U0041"})",
      R"({"a":"\ud800"})",  // lone surrogates cannot become UTF-8
      R"({"a":"\udc00x"})",
      R"({"a":"\ud800\u0041"})",
      "{\"a\":\"\xff\"}",
      "{\"\xc3\":1}",
      "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}",
      "\xef\xbb\xbf{}",  // a byte order mark
      std::string("{}\0", 3),
      std::string("{\"a\":\0}", 7),
      R"({"a":1e400})",  // beyond every double
      R"({"a":0123456789012345678901234567890})",
      "{\"a\":1}\x1a",
  };
  for (const std::string& text : kRefused) {
    SCOPED_TRACE(text);
    // The record holds a member before the import, so each row also shows that a refused text
    // leaves the old content untouched rather than half replaced.
    Parameters record = Record(R"({"kept":true})");
    std::string error;
    EXPECT_FALSE(record.ImportFromUtf8(text, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(record.ExportToUtf8(), R"({"kept":true})");
  }
}

TEST(ParametersJsonTest, RefusalsSayWhyAndWhere) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Columns start at 1 and count characters, not bytes: in the row with "é" the backslash is the
  // seventh character but the eighth byte. A bad number is reported at its first character and an
  // unterminated string at its opening quote. In the nesting row the record is level 1 and the
  // first bracket, level 2, is at column 6, so the bracket that opens level 513 is at column 517.
  const Case cases[] = {
      {"", "the text is empty at line 1, column 1"},
      {"[1]", "the top-level value is not an object at line 1, column 1"},
      {"  \"x\" ", "the top-level value is not an object at line 1, column 3"},
      {"{\"a\":\"\xe2\x82\"}", "invalid UTF-8 at line 1, column 7"},
      {R"({"a":1e400})", "number out of range at line 1, column 6"},
      {R"({"a":-1e400})", "number out of range at line 1, column 6"},
      {"{\"a\":1" + std::string(400, '0') + "}", "number out of range at line 1, column 6"},
      {R"({"a":"\ud800"})", "lone surrogate at line 1, column 7"},
      {R"({"a":"\udc00\ud800"})", "lone surrogate at line 1, column 7"},
      {R"({"é":"\x"})", "invalid escape at line 1, column 7"},
      {"{\n  \"a\": [1,\n 2,]\n}", "expected a value at line 3, column 4"},
      {"{\"a\":1} x", "text after the end of the object at line 1, column 9"},
      {R"({"a" 1})", "expected ':' at line 1, column 6"},
      {R"({"a":1 "b":2})", "expected ',' or '}' at line 1, column 8"},
      {R"({"a":01})", "invalid number at line 1, column 6"},
      {"{\"a\":\"\t\"}", "control character in a string at line 1, column 7"},
      {R"({"a":"x)", "unterminated string at line 1, column 6"},
      {"{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}",
       "nesting deeper than 512 levels at line 1, column 517"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text.substr(0, 20));
    Parameters record;
    std::string error;
    EXPECT_FALSE(record.ImportFromUtf8(row.text, &error));
    EXPECT_EQ(error, row.error);
  }
}

// Numbers below the smallest double read as zero, keeping their sign; numbers
// beyond the largest are refused (above).
TEST(ParametersJsonTest, NumbersBelowTheSmallestDoubleBecomeZero) {
  Parameters record = Record(R"({"tiny":1e-400,"negative":-1e-400,"least":4.9e-324})");
  // Starts at 1 so that a read which reports success without storing anything would fail the
  // checks for zero.
  double value = 1;
  ASSERT_EQ(record.ReadDouble("tiny", value), 0);
  EXPECT_EQ(value, 0.0);
  ASSERT_EQ(record.ReadDouble("negative", value), 0);
  // The sign needs its own check because -0.0 == 0.0 is true.
  EXPECT_TRUE(value == 0.0 && std::signbit(value));
  ASSERT_EQ(record.ReadDouble("least", value), 0);
  EXPECT_EQ(value, std::numeric_limits<double>::denorm_min());
}

// A million levels would exhaust the stack of a reader that recursed without a limit, so the depth
// has to be checked on the way down.
TEST(ParametersJsonTest, HugeNestingIsRefusedPromptly) {
  constexpr int kLevels = 1000000;
  std::string open_records;
  for (int i = 0; i < kLevels; ++i) open_records += R"({"a":)";
  std::string closed_records = open_records + "1" + std::string(kLevels, '}');
  std::string closed_arrays =
      "{\"a\":" + std::string(kLevels, '[') + std::string(kLevels, ']') + "}";
  // Both closed and unclosed nesting are tried: the closed texts have balanced brackets and are
  // refused for their depth, while the first is also not an object at the top.
  const std::string texts[] = {std::string(kLevels, '['), open_records, closed_records,
                               closed_arrays};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 12));
    auto start = std::chrono::steady_clock::now();
    Parameters record;
    std::string error;
    EXPECT_FALSE(record.ImportFromUtf8(text, &error));
    EXPECT_FALSE(error.empty());
    // The bound is loose enough for a slow machine, yet would catch work that grows with the
    // square of the depth.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(ParametersJsonTest, AcceptsWhitespaceNullsAndMixedArrays) {
  Parameters record = Record(
      " \t\r\n{ \"a\" : [ 1 , \"two\" , null , [ ] , { } , true , 2.5 ] ,"
      "\n\"b\":null }\n ");
  // Export writes no whitespace between tokens and keeps the members' order. A null stays, both as
  // a member and as an array element, so it is distinct from an absent one.
  EXPECT_EQ(record.ExportToUtf8(), R"({"a":[1,"two",null,[],{},true,2.5],"b":null})");
  EXPECT_EQ(Record("{}").GetPropertyCount(), 0u);
}

TEST(ParametersJsonTest, ImportReplacesTheWholeRecord) {
  // "old" is not in the new text, so its absence afterwards shows that import does not merge into
  // what was there.
  Parameters record = Record(R"({"old":1,"both":1})");
  ASSERT_TRUE(record.ImportFromString(VelUnicodeString(R"({"both":2})")));
  EXPECT_EQ(record.ExportToUtf8(), R"({"both":2})");
}

TEST(ParametersJsonTest, RepeatedNamesKeepTheFirstPlaceAndTheLastValue) {
  // The name "a" occurs three times: the 5 from its last use wins, but it is still written before
  // "b", where "a" first stood. The record in between is dropped whole.
  EXPECT_EQ(Record(R"({"a":1,"b":2,"a":{"x":3},"c":4,"a":5})").ExportToUtf8(),
            R"({"a":5,"b":2,"c":4})");
  EXPECT_EQ(Record(R"({"r":{"x":[1],"y":0,"x":[[2]]}})").ExportToUtf8(),
            R"({"r":{"x":[[2]],"y":0}})");
  // Repeats at several levels at once, and inside arrays.
  EXPECT_EQ(Record(R"({"k":0,"k":{"k":[1],"k":{"x":1,"x":{"y":2,"y":3}}}})").ExportToUtf8(),
            R"({"k":{"k":{"x":{"y":3}}}})");
  EXPECT_EQ(Record(R"({"a":[{"b":1,"b":2},[{"c":3,"c":[4]}]],"z":1})").ExportToUtf8(),
            R"({"a":[{"b":2},[{"c":[4]}]],"z":1})");
  // Repeats on both sides of where a record stops being flat: a record
  // inside, or a seventeenth member.
  EXPECT_EQ(Record(R"({"r":{"a":1,"b":[2],"c":{"x":1},"a":3,"b":4}})").ExportToUtf8(),
            R"({"r":{"a":3,"b":4,"c":{"x":1}}})");
  // Builds m0 to m16, seventeen members, to which a second "m0" is added as the eighteenth. The
  // expected text therefore has "last" in the first place and the other sixteen unchanged.
  std::string seventeen = R"({"r":{)";
  std::string kept = R"({"r":{"m0":"last")";
  for (int m = 0; m < 17; ++m) {
    seventeen += "\"m" + std::to_string(m) + "\":" + std::to_string(m) + ",";
    if (m > 0) kept += ",\"m" + std::to_string(m) + "\":" + std::to_string(m);
  }
  EXPECT_EQ(Record(seventeen + R"("m0":"last"}})").ExportToUtf8(), kept + "}}");
  // A name spelt with an escape is the same name, short or long.
  EXPECT_EQ(Record(R"({"ab":1,"a\u0062":2,"x":[{"0123456789abcdefghij":1,)"
                   R"("0123456789abcdefghi\u006a":2}]})")
                .ExportToUtf8(),
            R"({"ab":2,"x":[{"0123456789abcdefghij":2}]})");
  // Records that start like the one before them and then repeat a name.
  EXPECT_EQ(Record(R"({"a":[{"x":1,"y":2},{"x":3,"x":4},{"x":5,"y":6,"y":7},{"x":8,"y":9}]})")
                .ExportToUtf8(),
            R"({"a":[{"x":1,"y":2},{"x":4},{"x":5,"y":7},{"x":8,"y":9}]})");
  // A dropped value no longer counts towards the depth of what holds it.
  Parameters nested = Record(R"({"a":[[[[[1]]]]],"a":1})");
  for (int level = 2; level < Parameters::kMaxDepth; ++level) {
    Parameters outer;
    ASSERT_EQ(outer.WriteParameters("c", nested), 0) << level;
    nested = std::move(outer);
  }
  // Past the size where repeated names are found through a hash set.
  std::string text = "{";
  // A hundred distinct names, followed by repeats of one near the start and of the very last. The
  // count below must be 100, not 102.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  text += R"("k3":"last","k99":"end"})";
  Parameters many = Record(text);
  EXPECT_EQ(many.GetPropertyCount(), 100u);
  std::string value;
  EXPECT_EQ(many.ReadString("k3", value), 0);
  EXPECT_EQ(value, "last");
  // The first 27 characters end just after the name "k3", showing that it kept its fourth place
  // although its value came last.
  EXPECT_EQ(many.ExportToUtf8().substr(0, 27), R"({"k0":0,"k1":0,"k2":0,"k3":)");
}

TEST(ParametersJsonTest, IntegersStayIntegersUntilTheyOutgrowSixtyFourBits) {
  // The values sit on each side of the limits: 2^63 - 1 is the last signed integer, 2^63 needs the
  // unsigned kind, and 2^64 or anything below -2^63 becomes a double.
  Parameters record = Record(R"({"i":9223372036854775807,"u":9223372036854775808,)"
                             R"("m":-9223372036854775808,"p":9007199254740993,)"
                             R"("big":18446744073709551616,"neg":-9223372036854775809,)"
                             R"("huge":[123456789012345678901234567890],)"
                             R"("s":"123456789012345678901234567890"})");
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  EXPECT_EQ(record.ReadInt64("i", i), 0);
  EXPECT_EQ(i, std::numeric_limits<std::int64_t>::max());
  // The value is 2^63, one more than a signed 64-bit integer holds, so the read must give an error
  // code, which is negative, rather than wrap round.
  EXPECT_LT(record.ReadInt64("u", i), 0);
  EXPECT_EQ(record.ReadUint64("u", u), 0);
  EXPECT_EQ(u, 9223372036854775808u);
  EXPECT_EQ(record.ReadInt64("p", i), 0);
  // This is 2^53 + 1, which would come back as 2^53 had it passed through a double on the way.
  EXPECT_EQ(i, 9007199254740993);
  EXPECT_LT(record.ReadUint64("big", u), 0);
  EXPECT_EQ(record.ReadDouble("big", d), 0);
  EXPECT_EQ(d, 18446744073709551616.0);
  // Doubles with whole values are written with ".0" so that importing the text again gives
  // doubles. Without it "neg", rounded to -2^63, would come back as an integer. The long run of
  // digits in quotes stays a string.
  EXPECT_EQ(record.ExportToUtf8(), R"({"i":9223372036854775807,"u":9223372036854775808,)"
                                   R"("m":-9223372036854775808,"p":9007199254740993,)"
                                   R"("big":18446744073709551616.0,"neg":-9223372036854775808.0,)"
                                   R"("huge":[1.2345678901234568e+29],)"
                                   R"("s":"123456789012345678901234567890"})");
}

TEST(ParametersJsonTest, WritesEachValueInItsShortestExactForm) {
  Parameters record;
  record.WriteDouble("d", 75.0);
  record.WriteDouble("e", 1e300);
  record.WriteDouble("z", -0.0);
  record.WriteDouble("t", 0.1);
  record.WriteDouble("min", 5e-324);
  record.WriteDouble("max", 1.7976931348623157e308);
  record.WriteDouble("n", -1.5e-7);
  record.WriteInt32("i", -3);
  record.WriteUint32("u", 4294967295u);
  record.WriteBool("f", false);
  record.WriteString("esc", "\"\\/\b\f\n\r\t\x01\x1f\x7f");
  record.WriteString("nul", std::string("a\0b", 3));
  record.WriteString("utf8", "é€😀 long enough to take the eight-byte path");
  record.WriteString("\"k\"", "");
  // Doubles use the fewest digits that read back to the same value, and an exponent has a sign and
  // at least two digits, as in -1.5e-07. Names are escaped by the same rules as values.
  EXPECT_EQ(record.ExportToUtf8(), R"({"d":75.0,"e":1e+300,"z":-0.0,"t":0.1,"min":5e-324,)"
                                   R"("max":1.7976931348623157e+308,"n":-1.5e-07,"i":-3,)"
                                   R"("u":4294967295,"f":false,)"
                                   R"("esc":"\"\\/\b\f\n\r\t\u0001\u001f)"
                                   "\x7f\","
                                   R"("nul":"a\u0000b",)"
                                   R"("utf8":"é€😀 long enough to take the eight-byte path",)"
                                   R"("\"k\"":""})");
  EXPECT_EQ(record.ExportToString().Utf8(), record.ExportToUtf8());
}

// The text is sized from the record and grown as escapes need: a text that
// reserved the worst case (six bytes a byte) would hold several times its size.
TEST(ParametersJsonTest, ExportTakesAboutTheRoomOfItsText) {
  const std::string plain(16 << 20, 'x');
  Parameters top;
  top.WriteString("s", plain);
  Parameters nested;
  nested.WriteParameters("inner", top);
  Parameters escaped;
  escaped.WriteString("s", std::string(1 << 20, '\x01'));
  for (const Parameters* record : {&top, &nested, &escaped}) {
    std::string text = record->ExportToUtf8();
    SCOPED_TRACE(text.substr(0, 12));
    // Twice the size leaves room for a buffer that grows by doubling. Reserving six bytes a byte
    // would give the plain text about 96 MiB for its 16.
    EXPECT_LT(text.capacity(), 2 * text.size());
  }
  // Without escapes the text is only eight characters longer than the string, so here nearly no
  // slack is allowed.
  EXPECT_LT(top.ExportToUtf8().capacity(), plain.size() + 4096);
}

TEST(ParametersJsonTest, TrickyValuesComeBackEqual) {
  Parameters nested = Record(R"({"e":{},"a":[[],[{}],null]})");
  Parameters record;
  // The length is spelt out: ten characters, each of which export must escape except the slash.
  record.WriteString("escapes", std::string("\"\\/\b\f\n\r\t\x01\x1f", 10));
  record.WriteString("", std::string("\0", 1));
  record.WriteString("ключ", "é\xf0\x9f\x98\x80");
  record.WriteDouble("negative zero", -0.0);
  record.WriteDouble("denormal", 5e-324);
  record.WriteDouble("largest", 1.7976931348623157e308);
  record.WriteDouble("third", 1.0 / 3);
  record.WriteInt64("int64 min", std::numeric_limits<std::int64_t>::min());
  record.WriteUint64("uint64 max", std::numeric_limits<std::uint64_t>::max());
  record.WriteParameters("nested", nested);
  record.WriteParameters("empty", Parameters());
  Parameters with_nulls =
      Record(R"({"null":null,"list":[null,1,"x"],"\u0000k\u001f":"\ud83d\ude00"})");
  for (const Parameters* original : {&record, &with_nulls}) {
    std::string text = original->ExportToUtf8();
    SCOPED_TRACE(text);
    Parameters back = Record(text);
    EXPECT_EQ(back, *original);
    // Equality compares numbers by value, so it would accept a double that came back as an
    // integer, or a zero that lost its sign. Comparing the texts catches both.
    EXPECT_EQ(back.ExportToUtf8(), text);
  }
  // Reads the sign back directly, since operator== treats the two zeros as the same.
  Parameters back = Record(record.ExportToUtf8());
  double zero = 1;
  ASSERT_EQ(back.ReadDouble("negative zero", zero), 0);
  EXPECT_TRUE(std::signbit(zero));
}

// A text cut anywhere is refused, however its last value ends; whole, it is
// accepted, parsed in place or copied.
TEST(ParametersJsonTest, EveryProperPrefixIsRefused) {
  // The members end in different ways, among them a literal, a number, a string and an array, so
  // cuts fall inside and just after each sort of value.
  const std::string text =
      R"({"t":true,"f":false,"n":null,"i":-12,"d":2.5e-3,"s":"x\u00e9\"y","a":[1,"z",{}],)"
      R"("big":123456789012345678901234567890,"long":"0123456789abcdefghij0123456789abcdefghij"})";
  for (std::size_t size = 0; size < text.size(); ++size) {
    SCOPED_TRACE(text.substr(0, size));
    Parameters record;
    // The view is not followed by a NUL: the rest of the valid text lies right behind it, so a
    // reader that ran past the given size would find a good ending and wrongly accept the prefix.
    EXPECT_FALSE(record.ImportFromUtf8(std::string_view(text).substr(0, size)));
    std::string in_place = text.substr(0, size);
    in_place.reserve(size + 100);
    EXPECT_FALSE(record.ImportFromString(VelUnicodeString(in_place)));
  }
  Parameters record;
  ASSERT_TRUE(record.ImportFromUtf8(text));
  std::string in_place = text;
  in_place.reserve(text.size() + 100);
  Parameters again;
  ASSERT_TRUE(again.ImportFromString(VelUnicodeString(in_place)));
  // The whole text must also give the same record through both import calls.
  EXPECT_EQ(again, record);
}

// Strings are copied a word at a time until an escape or their end; an
// escape in any place of any of the first words, or past them, reads the same.
// The escapes are those export writes, so each text comes back as it was.
TEST(ParametersJsonTest, EscapesReadTheSameWhereverTheyFall) {
  // Lengths up to 40 span five eight-byte words, and the inner loop moves the escape through each
  // position from before the first letter to after the last. Different letters on the two sides
  // would show bytes copied twice, lost or misplaced around it.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      const std::string before(at, 'a');
      const std::string after(length - at, 'b');
      for (const char* escape : {"\\n", "\\\"", "\\\\", "\\u0000", "\\u001f"}) {
        // The same string is both a name and a value, so both are covered, and the "k" after them
        // shows that reading resumed at the right place past the closing quote.
        const std::string text =
            "{\"" + before + escape + after + "\":\"" + before + escape + after + "\",\"k\":1}";
        SCOPED_TRACE(text);
        EXPECT_EQ(Record(text).ExportToUtf8(), text);
      }
      // The same lengths without an escape, where the copy must stop at the quote alone. The added
      // "x" makes the name one byte longer than the value, so the two end at different offsets
      // within a word.
      const std::string text = "{\"s\":\"" + before + after + "\",\"" + before + after + "x\":0}";
      SCOPED_TRACE(text);
      EXPECT_EQ(Record(text).ExportToUtf8(), text);
    }
  }
}

TEST(ParametersJsonTest, DataFilesRoundTrip) {
  for (const char* name : {"canada.json", "citm_catalog.json", "twitter.json"}) {
    SCOPED_TRACE(name);
    std::string text = ReadJsonDataFile(name);
    ASSERT_FALSE(text.empty());
    Parameters first;
    ASSERT_TRUE(first.ImportFromString(VelUnicodeString(text)));
    // The export is not compared with the file itself, whose whitespace and number spelling may
    // differ. The first export sets the form, and a second import and export must reproduce it
    // exactly.
    std::string exported = first.ExportToUtf8();
    Parameters second = Record(exported);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second.ExportToUtf8(), exported);
    std::vector<VelUnicodeString> differences;
    // Walks both records again through the other comparison, which would name the place of a
    // mismatch that equality only reports as false.
    EXPECT_TRUE(
        ParametersHelper::FindDifferences(VelUnicodeString(""), first, second, differences));
  }
}

}  // namespace
}  // namespace ZYL
