// One ZYL::Parameters read from many threads at once: every reader sees the
// same answers. Meant for TSan as much as for the plain build.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/parameters_test.h"
#include "zyl/parameters.h"

namespace ZYL {
namespace {

TEST(ParametersThreadsTest, ConstOperationsRunConcurrently) {
  const std::string text = test_support::ReadJsonDataFile("twitter.json");
  Parameters shared;
  ASSERT_TRUE(shared.ImportFromUtf8(text));
  ASSERT_EQ(shared.WriteParameters("copy", Parameters(shared)), 0);
  const std::string expected = shared.ExportToUtf8();

  constexpr int kThreads = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        Parameters copy = shared;
        Parameters nested;
        std::vector<VelUnicodeString> differences;
        failures[t] += shared.ExportToUtf8() != expected;
        failures[t] += !(copy == shared);
        failures[t] += shared.ReadParameters("copy", nested) != 0;
        failures[t] += !copy.RemoveProperty(VelUnicodeString("copy"));
        failures[t] += !(copy == nested);
        failures[t] +=
            !ParametersHelper::FindDifferences(VelUnicodeString(""), nested, copy, differences);
        // Each thread's own parser and record.
        Parameters imported;
        failures[t] += !imported.ImportFromUtf8(text);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(shared.ExportToUtf8(), expected);
}

}  // namespace
}  // namespace ZYL
