// Reads, writes and nesting of ZYL::Parameters: shapes, exact numbers,
// untouched targets on failure, independence of copies, the depth limit.
#include "zyl/parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/parameters_test.h"
#include "support/nested_record.h"

namespace ZYL {
namespace {

using zyltest::Record;

// A name keeps the place of its first write even when a later write changes its type: "b" goes
// from string to double and stays second, so the count remains 3. Only removal gives up the place.
TEST(ParametersTest, WritesKeepFirstPositionAndReplaceInPlace) {
  Parameters record;
  EXPECT_EQ(record.WriteInt32("a", 1), 0);
  EXPECT_EQ(record.WriteString("b", "x"), 0);
  EXPECT_EQ(record.WriteBool("c", true), 0);
  EXPECT_EQ(record.WriteDouble("b", 2.5), 0);
  EXPECT_EQ(record.GetPropertyCount(), 3u);
  EXPECT_EQ(record.ExportToUtf8(), R"({"a":1,"b":2.5,"c":true})");

  EXPECT_TRUE(record.RemoveProperty(VelUnicodeString("a")));
  EXPECT_FALSE(record.RemoveProperty(VelUnicodeString("a")));
  // Since "a" was removed, this write counts as a new entry and lands at the end, after "c",
  // instead of returning to the front.
  EXPECT_EQ(record.WriteInt32("a", 3), 0);
  EXPECT_EQ(record.ExportToUtf8(), R"({"b":2.5,"c":true,"a":3})");
  EXPECT_TRUE(record.HasProperty("c"));
  EXPECT_FALSE(record.HasProperty("z"));
  EXPECT_FALSE(record.HasProperty(nullptr));
}

// Large records find names through an index and leave blanks where names were
// removed: through any mix of writes and removals they hold what a plain list
// would, in its order, and so do their copies.
TEST(ParametersTest, LargeRecordsKeepTheirOrderThroughWritesAndRemovals) {
  std::vector<std::string> order;  // the model: names in record order
  // Runs parallel to the list of names: the value at an index belongs to the name at the same
  // index, so each insertion and removal below must change both.
  std::vector<int> values;
  Parameters record;
  // The fixed seed repeats the same sequence of steps on each run, so the step number printed by a
  // failure is enough to reproduce it.
  std::mt19937 random(11);
  auto text_of_model = [&] {
    std::string text = "{";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) text += ',';
      // Names are an "n" followed by digits and values are plain integers, so the model can be
      // joined into JSON text without any escaping.
      text += '"' + order[i] + "\":" + std::to_string(values[i]);
    }
    return text + "}";
  };
  for (int step = 0; step < 20000; ++step) {
    // Only 300 names, "n0" to "n299", serve 20000 steps, so the same names are written, replaced,
    // removed and written again many times over.
    std::string name = std::to_string(random() % 300).insert(0, 1, 'n');
    auto at = std::find(order.begin(), order.end(), name);
    // About a third of the steps remove and the rest write, which keeps the record well filled.
    // Removal is also tried on absent names, where it must return false.
    if (random() % 3 == 0) {
      ASSERT_EQ(record.RemoveProperty(VelUnicodeString(name)), at != order.end()) << step;
      if (at != order.end()) {
        // The value goes first because its index is computed from the iterator into the names, and
        // erasing the name would invalidate that iterator.
        values.erase(values.begin() + (at - order.begin()));
        order.erase(at);
      }
    } else {
      int value = static_cast<int>(random() % 1000);
      ASSERT_EQ(record.WriteInt32(name.c_str(), value), 0);
      if (at == order.end()) {
        order.push_back(name);
        values.push_back(value);
      } else {
        values[at - order.begin()] = value;
      }
    }
    // Comparing the whole text is costly, so it happens at step 0 and then once per 1000 steps.
    // Return values are still checked on every step.
    if (step % 1000 == 0) {
      SCOPED_TRACE(step);
      ASSERT_EQ(record.GetPropertyCount(), order.size());
      ASSERT_EQ(record.ExportToUtf8(), text_of_model());
      Parameters copy = record;
      ASSERT_EQ(copy.ExportToUtf8(), text_of_model());
      // The export shows the order, but not that lookup works. Asking the copy for each name
      // checks that its lookup survived the copying as well.
      for (const std::string& present : order) ASSERT_TRUE(copy.HasProperty(present.c_str()));
    }
  }
}

// Each write here has to report a negative status and leave the exported text as it was. The
// causes are null names or values, invalid UTF-8 in a value or a name, and doubles that JSON
// cannot express.
TEST(ParametersTest, RefusedWritesLeaveTheRecordUnchanged) {
  Parameters record = Record(R"({"k":"before"})");
  const Parameters before = record;
  Parameters nested;
  // The writes are stored as callables and all run against the same record, one after another. "k"
  // already holds a value, so a refused write that cleared or replaced it would show in the
  // export.
  const std::vector<std::function<long()>> writes = {
      [&] { return record.WriteInt32(nullptr, 1); },
      [&] { return record.WriteString(nullptr, "x"); },
      [&] { return record.WriteParameters(nullptr, nested); },
      [&] { return record.WriteUint64Array(nullptr, {1}); },
      [&] { return record.WriteString("k", static_cast<const char*>(nullptr)); },
      [&] { return record.WriteString("k", "\xff"); },
      [&] { return record.WriteString("k", "a\xc3"); },
      [&] { return record.WriteString("k", "\xed\xa0\x80"); },  // a surrogate
      [&] { return record.WriteString("k", "\xc0\xaf"); },      // overlong '/'
      [&] { return record.WriteString("k", std::string("\xf4\x90\x80\x80")); },
      [&] { return record.WriteInt32("bad\xff", 1); },
      [&] { return record.WriteDouble("k", std::nan("")); },
      [&] { return record.WriteDouble("k", std::numeric_limits<double>::infinity()); },
      [&] { return record.WriteDouble("k", -std::numeric_limits<double>::infinity()); },
  };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // The failure message carries the index into the list of writes, the only thing that tells one
    // callable from another.
    SCOPED_TRACE(i);
    EXPECT_LT(writes[i](), 0);
    EXPECT_EQ(record.ExportToUtf8(), before.ExportToUtf8());
  }
}

// One stored value, one typed read, and whether it must succeed.
struct NumericCase {
  const char* json;  // the record {"v": ...}
  const char* read;  // int32, uint32, int64, uint64 or double
  bool succeeds;
  double expected;  // compared after conversion to the read's type
};

// Runs one row through the typed read passed as a member pointer. The template argument fixes both
// the target's type and the conversion of the expected value, so one table serves all five reads.
template <class T>
void CheckRead(const Parameters& record, const NumericCase& row,
               long (Parameters::*read)(const char*, T&) const) {
  // 42 marks an untouched target. No row that succeeds expects 42, so a read that returns 0
  // without storing anything is caught too.
  T value = static_cast<T>(42);
  long status = (record.*read)("v", value);
  if (row.succeeds) {
    EXPECT_EQ(status, 0);
    // Expected values are held as doubles, which is exact for each succeeding row: 4294967295 and
    // 2^63 both have an exact double form. Failing rows never use the field.
    EXPECT_EQ(value, static_cast<T>(row.expected));
  } else {
    EXPECT_LT(status, 0);
    EXPECT_EQ(value, static_cast<T>(42)) << "target touched";
  }
}

// The stored notation does not matter, only whether the value survives exactly: 3.0 reads as int32
// 3, while 3.5 does not. 2^53 + 1 is refused as double because the nearest doubles are 2^53 and
// 2^53 + 2, and 2^63 fits uint64 but is one above the int64 maximum.
TEST(ParametersTest, NumericReadsSucceedExactlyWhenTheValueConverts) {
  const NumericCase cases[] = {
      {"-5", "double", true, -5.0},
      {"-5", "uint32", false, 0},
      {"-5", "uint64", false, 0},
      {"3.0", "int32", true, 3},
      {"3.0", "uint64", true, 3},
      {"-0.0", "int32", true, 0},
      {"3.5", "int32", false, 0},
      {"3.5", "double", true, 3.5},
      {"1099511627776", "int32", false, 0},  // 2^40
      {"1099511627776", "uint32", false, 0},
      {"1099511627776", "double", true, 1099511627776.0},
      {"2147483647", "int32", true, 2147483647},
      {"2147483648", "int32", false, 0},
      {"4294967295", "uint32", true, 4294967295.0},
      {"4294967296", "uint32", false, 0},
      {"9223372036854775808", "int64", false, 0},  // 2^63 as uint64
      {"9223372036854775808", "uint64", true, 9223372036854775808.0},
      {"9223372036854775808", "double", true, 9223372036854775808.0},
      {"9223372036854775808.0", "uint64", true, 9223372036854775808.0},
      {"9223372036854775808.0", "int64", false, 0},
      {"9007199254740993", "double", false, 0},  // 2^53 + 1
      {"18446744073709551615", "double", false, 0},
      {"1e20", "uint64", false, 0},
      {"true", "int32", false, 0},
      {"\"3\"", "int32", false, 0},
      {"null", "double", false, 0},
      {"[3]", "int32", false, 0},
  };
  for (const NumericCase& row : cases) {
    SCOPED_TRACE(std::string(row.json) + " as " + row.read);
    // The row's text is pasted in as raw JSON, so the parser decides what gets stored. That is how
    // a row can tell 3.0 from 3, or the string "3" from the number.
    Parameters record = Record(std::string(R"({"v":)") + row.json + "}");
    // The name must be one of the five spelled out below, since a row with any other name would
    // match no branch and check nothing.
    std::string read = row.read;
    if (read == "int32") CheckRead<int>(record, row, &Parameters::ReadInt32);
    if (read == "uint32") {
      CheckRead<unsigned>(record, row, &Parameters::ReadUint32);
    }
    if (read == "int64") {
      CheckRead<std::int64_t>(record, row, &Parameters::ReadInt64);
    }
    if (read == "uint64") {
      CheckRead<std::uint64_t>(record, row, &Parameters::ReadUint64);
    }
    if (read == "double") CheckRead<double>(record, row, &Parameters::ReadDouble);
  }
}

// The values pass through exported text and back, so both writer and parser must avoid going
// through double. 9007199254740993 is 2^53 + 1 and would come back as 9007199254740992.
TEST(ParametersTest, SixtyFourBitIntegersKeepEveryBit) {
  Parameters record;
  ASSERT_EQ(record.WriteInt64("min", std::numeric_limits<std::int64_t>::min()), 0);
  ASSERT_EQ(record.WriteUint64("max", std::numeric_limits<std::uint64_t>::max()), 0);
  ASSERT_EQ(record.WriteInt64("odd", 9007199254740993), 0);
  Parameters copy = Record(record.ExportToUtf8());
  std::int64_t min = 0, odd = 0;
  std::uint64_t max = 0;
  EXPECT_EQ(copy.ReadInt64("min", min), 0);
  EXPECT_EQ(copy.ReadUint64("max", max), 0);
  EXPECT_EQ(copy.ReadInt64("odd", odd), 0);
  EXPECT_EQ(min, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(max, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(odd, 9007199254740993);
}

// Each callable seeds a target, makes one read that must fail, and reports "untouched" only if the
// seed is still there. This lets targets of different types share one loop.
TEST(ParametersTest, ReadsOfAnotherShapeFailAndLeaveTheTargetUntouched) {
  const Parameters record =
      Record(R"({"n":1,"s":"text","mixed":["a",1],"signed":[1,-1],"records":[{},1],)"
             R"("r":{"x":1},"list":["a"]})");
  const VelUnicodeString kType("Parameters");
  const std::vector<std::function<long(std::string&)>> reads = {
      [&](std::string& seen) {
        std::string value = "untouched";
        long status = record.ReadString("n", value);
        seen = value;
        return status;
      },
      [&](std::string& seen) {
        bool value = false;
        long status = record.ReadBool("n", value);
        seen = value ? "changed" : "untouched";
        return status;
      },
      [&](std::string& seen) {
        std::vector<VelUnicodeString> value{VelUnicodeString("untouched")};
        // The first element is a proper string and only the second is not, so a read that filled
        // the target as it went would leave "a" behind.
        long status = record.ReadStringArray("mixed", value);
        seen = value.size() == 1 ? value[0].Utf8() : "changed";
        return status;
      },
      [&](std::string& seen) {
        std::vector<std::uint64_t> value{7};
        // 1 would fit and -1 does not. The target must still be {7}, so nothing may be stored
        // before the whole array has been checked.
        long status = record.ReadUint64Array("signed", value);
        seen = value == std::vector<std::uint64_t>{7} ? "untouched" : "changed";
        return status;
      },
      [&](std::string& seen) {
        std::vector<Parameters> value(1);
        long status = record.ReadParametersArray("records", kType, value);
        seen = value.size() == 1 ? "untouched" : "changed";
        return status;
      },
      [&](std::string& seen) {
        std::vector<Parameters> value(1);
        long status = record.ReadParametersArray("list", VelUnicodeString("Strings"), value);
        seen = value.size() == 1 ? "untouched" : "changed";
        return status;
      },
      [&](std::string& seen) {
        Parameters value = Record(R"({"keep":1})");
        long status = record.ReadParameters("list", value);
        seen = value.HasProperty("keep") ? "untouched" : "changed";
        return status;
      },
      [&](std::string& seen) {
        auto value = std::make_unique<Parameters>();
        // Comparing addresses shows that the failed read neither reset the pointer nor replaced
        // the record it owns.
        Parameters* before = value.get();
        long status = record.ReadParameters("s", value);
        seen = value.get() == before ? "untouched" : "changed";
        return status;
      },
      [&](std::string& seen) {
        std::string value = "untouched";
        long status = record.ReadString("absent", value);
        seen = value;
        return status;
      },
      [&](std::string& seen) {
        std::string value = "untouched";
        long status = record.ReadString(nullptr, value);
        seen = value;
        return status;
      },
  };
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    std::string seen;
    EXPECT_LT(reads[i](seen), 0);
    EXPECT_EQ(seen, "untouched");
  }
}

// A successful read replaces what the target held and does not append to it. The targets start
// with one or three elements, so leftovers would show in the sizes.
TEST(ParametersTest, ArrayReadsReplaceTheTargetAndEmptyArraysReadAsAny) {
  const Parameters record =
      Record(R"({"names":["a","é"],"ids":[1,18446744073709551615,3.0],"none":[],)"
             R"("records":[{"x":1},{}]})");
  const VelUnicodeString kType("Parameters");

  std::vector<VelUnicodeString> names{VelUnicodeString("old")};
  ASSERT_EQ(record.ReadStringArray("names", names), 0);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].Utf8(), "é");

  std::vector<std::uint64_t> ids{9};
  ASSERT_EQ(record.ReadUint64Array("ids", ids), 0);
  // The stored 3.0 counts as the integer 3 here too, and the largest uint64 arrives without
  // rounding.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, UINT64_MAX, 3}));

  std::vector<Parameters> records(3);
  ASSERT_EQ(record.ReadParametersArray("records", kType, records), 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], Record(R"({"x":1})"));

  std::vector<std::unique_ptr<Parameters>> owned;
  owned.push_back(std::make_unique<Parameters>());
  ASSERT_EQ(record.ReadParametersArray("records", kType, owned), 0);
  ASSERT_EQ(owned.size(), 2u);
  // An empty record in the array becomes an allocated, empty Parameters and not a null pointer, so
  // it can be dereferenced.
  EXPECT_EQ(owned[1]->GetPropertyCount(), 0u);

  // An empty array has no element that could be of the wrong type, so all three reads accept the
  // same "none". The targets still hold earlier results, which makes the final check prove that
  // they were cleared.
  EXPECT_EQ(record.ReadStringArray("none", names), 0);
  EXPECT_EQ(record.ReadUint64Array("none", ids), 0);
  EXPECT_EQ(record.ReadParametersArray("none", kType, records), 0);
  EXPECT_TRUE(names.empty() && ids.empty() && records.empty());
}

TEST(ParametersTest, ArrayWritesRoundTripThroughTheirReads) {
  const VelUnicodeString kType("Parameters");
  Parameters element = Record(R"({"a":[1,{"b":null}]})");
  Parameters record;
  ASSERT_EQ(record.WriteStringArray("s", {VelUnicodeString("x"), VelUnicodeString("\"y\"")}), 0);
  ASSERT_EQ(record.WriteUint64Array("u", {0, UINT64_MAX}), 0);
  ASSERT_EQ(record.WriteParametersArray("p", kType, {element, Parameters()}), 0);
  std::vector<std::unique_ptr<Parameters>> owned;
  owned.push_back(std::make_unique<Parameters>(element));
  // The array of owning pointers is written by content. The caller keeps the vector, which is used
  // again below, and "q" exports in the same form as an array of plain records.
  ASSERT_EQ(record.WriteParametersArray("q", kType, owned), 0);
  EXPECT_EQ(record.ExportToUtf8(), R"({"s":["x","\"y\""],"u":[0,18446744073709551615],)"
                                   R"("p":[{"a":[1,{"b":null}]},{}],"q":[{"a":[1,{"b":null}]}]})");

  // One null pointer refuses the whole array, although the first element is valid.
  owned.push_back(nullptr);
  EXPECT_LT(record.WriteParametersArray("q", kType, owned), 0);
  // The array is empty, so the type name is the only possible reason for the refusal: "Record" is
  // not the accepted "Parameters".
  EXPECT_LT(record.WriteParametersArray("p", VelUnicodeString("Record"), std::vector<Parameters>{}),
            0);
  EXPECT_EQ(record.ExportToUtf8().find("Record"), std::string::npos);
}

// Writing, reading and copying each produce a separate record. A change to a nested record reaches
// its holder only when it is written back, and then only that holder: record keeps x at 1 while
// copy shows "changed".
TEST(ParametersTest, CopiesAndReadRecordsAreIndependent) {
  Parameters inner = Record(R"({"x":1,"deep":{"y":[1,2]}})");
  Parameters record;
  ASSERT_EQ(record.WriteParameters("inner", inner), 0);
  ASSERT_EQ(inner.WriteInt32("x", 2), 0);  // written by value: no effect
  Parameters copy = record;

  Parameters read;
  ASSERT_EQ(copy.ReadParameters("inner", read), 0);
  ASSERT_EQ(read.WriteString("x", "changed"), 0);
  ASSERT_EQ(copy.WriteParameters("inner", read), 0);

  // Starts out null; the read allocates the record, which is why it can be dereferenced
  // afterwards.
  std::unique_ptr<Parameters> original;
  ASSERT_EQ(record.ReadParameters("inner", original), 0);
  EXPECT_EQ(original->ExportToUtf8(), R"({"x":1,"deep":{"y":[1,2]}})");
  EXPECT_EQ(copy.ExportToUtf8(), R"({"inner":{"x":"changed","deep":{"y":[1,2]}}})");

  // A record nested into itself holds its former state.
  ASSERT_EQ(record.WriteParameters("self", record), 0);
  // "self" contains "inner" but no "self" of its own, because the nested value is the state from
  // before the write.
  EXPECT_EQ(record.ExportToUtf8(), R"({"inner":{"x":1,"deep":{"y":[1,2]}},)"
                                   R"("self":{"inner":{"x":1,"deep":{"y":[1,2]}}}})");

  Parameters moved = std::move(copy);
  EXPECT_EQ(moved.GetPropertyCount(), 1u);
}

using zyltest::Chain;

TEST(ParametersTest, NestingStopsAtTheLimitAndEveryWalkCopesThere) {
  Parameters deepest = Chain(Parameters::kMaxWriteDepth);
  Parameters outer;
  // Nesting adds the holder as one more level, so a chain already at the write limit no longer
  // fits.
  EXPECT_LT(outer.WriteParameters("c", deepest), 0);
  // An array costs two levels, the holder and the array itself. A chain one short of the limit is
  // therefore still refused, and two short is the deepest that fits.
  EXPECT_LT(outer.WriteParametersArray("c", VelUnicodeString("Parameters"),
                                       {Chain(Parameters::kMaxWriteDepth - 1)}),
            0);
  EXPECT_EQ(outer.GetPropertyCount(), 0u);
  EXPECT_EQ(outer.WriteParametersArray("c", VelUnicodeString("Parameters"),
                                       {Chain(Parameters::kMaxWriteDepth - 2)}),
            0);

  // Import stops lower than writes do: what it accepts can be wrapped.
  Parameters imported;
  ASSERT_TRUE(imported.ImportFromUtf8(Chain(Parameters::kMaxDepth).ExportToUtf8()));
  EXPECT_EQ(imported, Chain(Parameters::kMaxDepth));
  EXPECT_EQ(outer.WriteParameters("c", imported), 0);
  EXPECT_FALSE(Parameters().ImportFromUtf8(Chain(Parameters::kMaxDepth + 1).ExportToUtf8()));
  Parameters copy = deepest;
  EXPECT_EQ(copy, deepest);
  EXPECT_NE(copy.ExportToUtf8().find(std::to_string(Parameters::kMaxWriteDepth)),
            std::string::npos);

  // Built anew instead of copied, so equality has to be found between two separately made records
  // of full depth.
  Parameters other = Chain(Parameters::kMaxWriteDepth);
  std::vector<VelUnicodeString> differences;
  EXPECT_TRUE(ParametersHelper::FindDifferences(VelUnicodeString(""), copy, other, differences));
  EXPECT_TRUE(differences.empty());

  // The same depth reached through arrays, and one level more.
  std::string arrays = R"({"a":)" + std::string(Parameters::kMaxDepth - 1, '[') +
                       std::string(Parameters::kMaxDepth - 1, ']') + "}";
  // The outer record is one level and the brackets are kMaxDepth - 1 more, which lands exactly on
  // the limit.
  EXPECT_TRUE(imported.ImportFromUtf8(arrays));
  std::string error;
  // The substring drops the five leading characters up to the colon and the closing brace, leaving
  // only the brackets, which then get one more pair around them. The record is level 1 and the
  // first bracket, at column 6, is level 2, so level 513 opens at column 517.
  EXPECT_FALSE(
      imported.ImportFromUtf8(R"({"a":[)" + arrays.substr(5, arrays.size() - 6) + "]}", &error));
  EXPECT_EQ(error, "nesting deeper than 512 levels at line 1, column 517");

  // A small record of scalars and arrays at the bottom, the array on the last level.
  auto wrapped = [](int wrappers) {
    std::string text;
    for (int i = 0; i < wrappers; ++i) text += R"({"a":)";
    // The bottom record closes itself, so the added braces match only the wrappers. Total depth is
    // the wrappers plus two, for the bottom record and its array: 510 wrappers reach 512 levels,
    // 511 go one too far.
    return text + R"({"x":[1],"y":2})" + std::string(wrappers, '}');
  };
  EXPECT_TRUE(imported.ImportFromUtf8(wrapped(Parameters::kMaxDepth - 2)));
  EXPECT_FALSE(imported.ImportFromUtf8(wrapped(Parameters::kMaxDepth - 1)));
}

}  // namespace
}  // namespace ZYL
