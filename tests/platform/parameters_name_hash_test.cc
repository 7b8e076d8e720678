// The keyed name hash against the published SipHash-2-4 values, and the name
// table's removals, which must never hide an entry that follows in its run.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/src/parameters/name_table.h"

namespace ZYL::internal {
namespace {

TEST(ParametersNameHashTest, MatchesThePublishedSipHashValues) {
  const std::uint64_t k0 = 0x0706050403020100;  // the key 00 01 .. 0f
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908;
  std::string message;
  for (char c = 0; c < 15; ++c) message += c;
  EXPECT_EQ(KnownKeyNameHash(k0, k1, ""), 0x726fdb47dd0e0e31u);
  EXPECT_EQ(KnownKeyNameHash(k0, k1, message), 0xa129ca6149be45e5u);
  EXPECT_NE(NameHash("a"), NameHash("b"));
  EXPECT_EQ(NameHash("same"), NameHash("same"));
}

// Every entry stays findable whatever was erased around it, in a table small
// enough that runs wrap around its end.
TEST(ParametersNameHashTest, TableFindsEveryEntryThroughErasures) {
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back(std::to_string(i).insert(0, 1, 'n'));
  auto name_of = [&](std::uint32_t i) -> std::string_view { return names[i]; };
  // Few hash bits, so that many names share runs.
  auto hash = [](const std::string& name) { return NameHash(name) & 0x3f; };
  NameTable table;
  std::vector<bool> present(names.size(), false);
  std::mt19937 random(7);
  for (int step = 0; step < 5000; ++step) {
    std::uint32_t i = random() % names.size();
    if (present[i]) {
      table.Erase(names[i], hash(names[i]), name_of);
    } else {
      table.Insert(hash(names[i]), i);
    }
    present[i] = !present[i];
    if (step % 500 == 0 || step == 4999) {
      for (std::uint32_t j = 0; j < names.size(); ++j) {
        ASSERT_EQ(table.Find(names[j], hash(names[j]), name_of),
                  present[j] ? j : NameTable::kAbsent)
            << "step " << step << ", " << names[j];
      }
    }
  }
}

}  // namespace
}  // namespace ZYL::internal
