// What the exports throw into the host: an allocation failure as
// std::bad_alloc, whichever allocation it hits, and what GetPoolData throws,
// unchanged; neither leaves anything allocated, and no factory returns null.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "failing_allocations.h"
#include "module_exports.h"
#include "recording_channel.h"

namespace {

using zyltest::Suffix;
constexpr auto& kRows = zylmodule::kFunctionTable;

// Allocation failures bounded in number: an export allocates a few dozen
// blocks at most.
constexpr long kMostAllocations = 1000;

class AllocationFailures : public zyltest::ModuleExports {
 protected:
  void SetUp() override {
    ModuleExports::SetUp();
    // The first string a process makes picks its UTF-8 checker, once, with
    // allocations that may not throw and are never released: made here, they
    // are neither failed nor counted.
    const VelUnicodeString first("ZYLUtilities");
  }
};

// Makes the first, then the second, ... allocation of `make` fail until it
// succeeds; each failure must come out as std::bad_alloc with everything
// allocated so far released. Returns what the successful call made.
template <class Make>
auto FailEachAllocationOf(Make make) {
  for (long n = 1; n <= kMostAllocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const long live = zyltest::LiveAllocations();
    zyltest::FailAllocation(n);
    try {
      auto made = make();
      // Still pending: the call made fewer than n allocations, so it is done.
      const bool swallowed = !zyltest::AllocationFailurePending();
      zyltest::FailAllocation(0);
      EXPECT_FALSE(swallowed) << "allocation " << n << " failed, yet the call returned";
      EXPECT_GT(n, 1) << "it allocates nothing";
      return made;
    } catch (const std::bad_alloc&) {
      zyltest::FailAllocation(0);
      EXPECT_EQ(zyltest::LiveAllocations(), live) << "a failed call kept blocks";
    }
  }
  ADD_FAILURE() << "still failing after " << kMostAllocations << " allocations";
  return decltype(make())();
}

TEST_F(AllocationFailures, CreatePoolDataThrowsBadAllocAtEveryAllocation) {
  void* pool = FailEachAllocationOf([&] { return create_pool_(); });
  EXPECT_NE(pool, nullptr);
  delete_pool_(pool);
}

TEST_F(AllocationFailures, EveryFactoryThrowsBadAllocAtEveryAllocation) {
  void* pool = create_pool_();
  zyltest::FakeNode node(pool);
  for (const zylmodule::FunctionRow& row : kRows) {
    SCOPED_TRACE(Suffix(row));
    ZYL::FunctionInterface* object = FailEachAllocationOf([&] { return FactoryOf(row)(&node); });
    EXPECT_NE(object, nullptr);
    DeleterOf(row)(object);
  }
  delete_pool_(pool);
}

struct PoolDataFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A node whose GetPoolData throws, as a host's might.
class ThrowingNode final : public zyltest::FakeNode {
 public:
  void* GetPoolData(const VelUnicodeString&) const override {
    ++asked;
    throw PoolDataFailure("no pool data today");
  }
  mutable int asked = 0;
};

TEST_F(AllocationFailures, WhatGetPoolDataThrowsReachesTheHostAndLeavesNothing) {
  ThrowingNode node;
  int throwing = 0;
  for (const zylmodule::FunctionRow& row : kRows) {
    SCOPED_TRACE(Suffix(row));
    const int asked = node.asked;
    const long live = zyltest::LiveAllocations();
    try {
      ZYL::FunctionInterface* object = FactoryOf(row)(&node);
      // Only the functions that use the pool data ask for it.
      EXPECT_EQ(node.asked, asked);
      ASSERT_NE(object, nullptr);
      DeleterOf(row)(object);
    } catch (const PoolDataFailure& failure) {
      EXPECT_EQ(node.asked, asked + 1);
      EXPECT_STREQ(failure.what(), "no pool data today");
      ++throwing;
    }
    EXPECT_EQ(zyltest::LiveAllocations(), live);
  }
  // zylGetValue, zylIncrement, zylRandom, zylStartCron and zylStopCron.
  EXPECT_EQ(throwing, 5);
}

}  // namespace
