// The shared counter and random numbers of one node.
#include "functions/counter.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "functions/base/status.h"
#include "recording_channel.h"

namespace {

// EXPECT_GE rather than ASSERT_GE, which cannot be used in a function that returns a value: a
// failed read marks the test as failed, and the caller still gets a number.
int ValueOf(const zyltest::CallResult& result) {
  int value = 0;
  EXPECT_GE(result.record().ReadInt32("value", value), 0);
  return value;
}

TEST(PoolFunctions, CounterStartsAtZeroAndCountsEachIncrement) {
  ZYL::Counter counter;
  // Both functions point at this one counter, so what `increment` adds is what `get` must see; the
  // last read expects 3 again because reading does not count.
  ZYL::GetValue get({nullptr, {.counter = &counter}});
  ZYL::Increment increment({nullptr, {.counter = &counter}});
  EXPECT_EQ(ValueOf(zyltest::Run(get, "{}")), 0);
  EXPECT_EQ(ValueOf(zyltest::Run(increment, "{}")), 1);
  EXPECT_EQ(ValueOf(zyltest::Run(increment, "{}")), 2);
  EXPECT_EQ(ValueOf(zyltest::Run(increment, "{}")), 3);
  EXPECT_EQ(ValueOf(zyltest::Run(get, "{}")), 3);
}

TEST(PoolFunctions, RandomStaysInItsHalfOpenRange) {
  ZYL::RandomNumbers numbers;
  ZYL::Random random({nullptr, {.random = &numbers}});
  // `min` and `max` are the smallest and largest values allowed out, so `max` is one below the
  // input's: -3 to 3 may yield -3 up to 2. They are long long because the widest span, 4294967294,
  // overflows an int.
  struct Case {
    const char* inputs;
    long long min, max;
  };
  const Case cases[] = {
      {R"({"min":5,"max":6})", 5, 5},
      {R"({"min":-3,"max":3})", -3, 2},
      {R"({"min":-2147483648,"max":2147483647})", -2147483648LL, 2147483646LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    std::set<int> seen;
    for (int i = 0; i < 400; ++i) {
      const int value = ValueOf(zyltest::Run(random, c.inputs));
      EXPECT_GE(value, c.min);
      EXPECT_LE(value, c.max);
      seen.insert(value);
    }
    // Only a narrow range can be seen whole in 400 draws: -3 to 2 must give 2 + 3 + 1 = 6 distinct
    // values.
    if (c.max - c.min < 10) {
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.max - c.min + 1));
    }
  }
}

// Wider than one 31-bit draw: every quarter of the range comes out, the
// values of 0 and above included.
TEST(PoolFunctions, RandomCoversTheWholeOfTheWidestRange) {
  ZYL::RandomNumbers numbers;
  ZYL::Random random({nullptr, {.random = &numbers}});
  bool quarters[4] = {false, false, false, false};
  for (int i = 0; i < 400; ++i) {
    const long long value =
        ValueOf(zyltest::Run(random, R"({"min":-2147483648,"max":2147483647})"));
    // Shifts the range to start at 0, then cuts it into quarters of 2^30 values: -2147483648 lands
    // in 0, 0 in 2 and 2147483646 in 3. In int the sum would overflow.
    quarters[(value + 2147483648LL) >> 30] = true;
  }
  for (int quarter = 0; quarter < 4; ++quarter) EXPECT_TRUE(quarters[quarter]) << quarter;
}

TEST(PoolFunctions, RandomRefusesAnEmptyRange) {
  ZYL::RandomNumbers numbers;
  ZYL::Random random({nullptr, {.random = &numbers}});
  // Equal bounds, reversed bounds and missing inputs must all end in the same error.
  for (const char* inputs : {R"({"min":4,"max":4})", R"({"min":9,"max":1})", "{}"}) {
    SCOPED_TRACE(inputs);
    const zyltest::CallResult result = zyltest::Run(random, inputs);
    EXPECT_EQ(result.status, ZYL::E_FAIL);
    EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kError);
    EXPECT_EQ(result.text(), R"({"errorCode":1,"error":"minimum must lesser than maximum"})");
  }
}

TEST(PoolFunctions, ConcurrentIncrementsAndDrawsLoseNothing) {
  ZYL::Counter counter;
  ZYL::RandomNumbers numbers;
  // One context for both functions, so all threads share the same counter and generator.
  const ZYL::FunctionContext context(nullptr, {.counter = &counter, .random = &numbers});
  ZYL::Increment increment(context);
  ZYL::Random random(context);
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        zyltest::Run(increment, "{}");
        const int value = ValueOf(zyltest::Run(random, R"({"min":-10,"max":10})"));
        EXPECT_GE(value, -10);
        EXPECT_LT(value, 10);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Read only after every join, so the total is final: 8 * 2000 = 16000, and any lost update
  // leaves it lower.
  EXPECT_EQ(counter.Read(), kThreads * kCalls);
}

}  // namespace
