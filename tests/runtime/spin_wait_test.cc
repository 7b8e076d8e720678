// The spin before parking: bounded, within the process-wide budget, adapted
// to how often it sees what it waits for, and gone once the network is idle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/network_test_support.h"
#include "zylruntime/spin_wait.h"

namespace {

using zylruntime::SpinBudget;

TEST(SpinBudget, AllowsHalfTheCoresAndNoneWhileBusyThreadsFillThem) {
  const int cores = SpinBudget::Cores();
  ASSERT_GE(cores, 1);
  ASSERT_EQ(SpinBudget::Spinning(), 0);
  ASSERT_EQ(SpinBudget::MaxSpinners(), cores / 2);
  int granted = 0;
  while (granted <= cores && SpinBudget::TryBeginSpin()) ++granted;
  EXPECT_EQ(granted, cores / 2);
  for (int i = 0; i < granted; ++i) SpinBudget::EndSpin();

  // Busy threads and spinners together leave a core free.
  for (int i = 0; i < cores - 1; ++i) SpinBudget::BeginBusy();
  const bool one = SpinBudget::TryBeginSpin();
  EXPECT_EQ(one, SpinBudget::MaxSpinners() > 0);
  EXPECT_FALSE(SpinBudget::TryBeginSpin());
  if (one) SpinBudget::EndSpin();
  SpinBudget::BeginBusy();
  EXPECT_FALSE(SpinBudget::TryBeginSpin());
  for (int i = 0; i < cores; ++i) SpinBudget::EndBusy();
  EXPECT_EQ(SpinBudget::Spinning(), 0);
  EXPECT_EQ(SpinBudget::Busy(), 0);
}

TEST(SpinUntil, SeesWhatAnotherThreadSetsAndGivesUpOnWhatNeverComes) {
  std::atomic<bool> ready{false};
  std::thread setter([&] { ready.store(true, std::memory_order_release); });
  // Each SpinUntil gives up after its bounded spin; the looks go on, up to a
  // generous backstop, until it has seen the store.
  const auto backstop = std::chrono::steady_clock::now() + zylnettest::kPatience;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < backstop)
    seen = zylruntime::SpinUntil([&] { return ready.load(std::memory_order_acquire); });
  setter.join();
  EXPECT_TRUE(seen);

  EXPECT_FALSE(zylruntime::SpinUntil([] { return false; }));
  EXPECT_EQ(SpinBudget::Spinning(), 0);
}

TEST(SpinUntil, TakesAFewLooksOnlyWithoutTheBudget) {
  int taken = 0;
  while (SpinBudget::TryBeginSpin()) ++taken;
  int looks = 0;
  EXPECT_FALSE(zylruntime::SpinUntil([&] { return ++looks > 1000000; }));
  EXPECT_EQ(looks, zylruntime::kLooksBeforeBudget + 1);
  for (int i = 0; i < taken; ++i) SpinBudget::EndSpin();
}

TEST(SpinUntil, ShortensAfterSpinsThatSeeNothingAndLengthensAfterSpinsThatSee) {
  if (SpinBudget::MaxSpinners() == 0) GTEST_SKIP() << "one core: nothing spins";
  // Seen just after the looks that come before the budget: a spin that saw.
  const auto soon = [] {
    int looks = 0;
    return zylruntime::SpinUntil([&] { return ++looks > zylruntime::kLooksBeforeBudget + 8; });
  };
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(soon());
  EXPECT_EQ(SpinBudget::SpinLimit(), zylruntime::kSpinFor);
  EXPECT_FALSE(zylruntime::SpinUntil([] { return false; }));
  EXPECT_EQ(SpinBudget::SpinLimit(), zylruntime::kSpinFor / 2);
  for (int i = 0; i < 16; ++i) zylruntime::SpinUntil([] { return false; });
  EXPECT_EQ(SpinBudget::SpinLimit(), zylruntime::kShortestSpin);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(soon());
  EXPECT_EQ(SpinBudget::SpinLimit(), zylruntime::kSpinFor);

  // What comes only after the shortest limit is seen by a probe, which
  // restores the whole limit.
  for (int i = 0; i < 16; ++i) zylruntime::SpinUntil([] { return false; });
  ASSERT_EQ(SpinBudget::SpinLimit(), zylruntime::kShortestSpin);
  for (int i = 0; i < 16 && SpinBudget::SpinLimit() < zylruntime::kSpinFor; ++i) {
    const auto later = std::chrono::steady_clock::now() + 4 * zylruntime::kShortestSpin;
    zylruntime::SpinUntil([&] { return std::chrono::steady_clock::now() >= later; });
  }
  EXPECT_EQ(SpinBudget::SpinLimit(), zylruntime::kSpinFor);
}

TEST(SpinBudget, AnIdleNetworkNeitherSpinsNorCountsBusyThreads) {
  auto network = zylnettest::MakeNetwork();
  network->AddNode("main", "main");
  for (int i = 1; i <= 4; ++i) network->AddNode("w-" + std::to_string(i), "w");
  std::string elements;
  for (int i = 0; i < 200; ++i) elements += i == 0 ? "{}" : ",{}";
  auto sink = std::make_shared<zylnettest::WaitingSink>();
  network->Invoke("main", "zylApplyForEach", 1,
                  zylnettest::Record(R"({"function":"zylEchoParameters","pool":"w","version":2,)"
                                     R"("inputs":[)" +
                                     elements + "]}"),
                  sink);
  ASSERT_TRUE(sink->Wait().has_value());
  // Every worker parks within a spin's length once nothing comes. A worker
  // between its last call and its spin counts as neither for a moment, so
  // idle is two looks 10 ms apart, far longer than a spin; the bound is only
  // for a machine far slower than that.
  const auto idle = [] { return SpinBudget::Spinning() == 0 && SpinBudget::Busy() == 0; };
  const auto deadline = std::chrono::steady_clock::now() + zylnettest::kPatience;
  for (bool was_idle = false; std::chrono::steady_clock::now() < deadline;) {
    const bool is_idle = idle();
    if (was_idle && is_idle) break;
    was_idle = is_idle;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(SpinBudget::Spinning(), 0);
  EXPECT_EQ(SpinBudget::Busy(), 0);
}

}  // namespace
