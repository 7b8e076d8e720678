// The network and the orchestration functions under load, for the sanitizers:
// a large fan-out with mixed answers, calls from many threads handed to
// workers that spin and park while their node stops, and cron jobs started and
// stopped from many threads until shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/network_test_support.h"

namespace {

using zylnettest::Continuations;
using zylnettest::NoOptions;
using zylnettest::Record;
using zylnettest::WaitingSink;

// Element i asks for a number in [i, i+1) when i is even and in the empty range [i, i) when it is
// odd. So the 5000 even elements must succeed with the distinct values 0, 2, up to 9998, and the
// 5000 odd ones must end as errors. A lost answer shows as a short count, a doubled one as a
// failed insert.
TEST(NetworkStress, FanOutOfTenThousandCollectsEveryAnswerOnce) {
  constexpr int kElements = 10000;
  auto network = zylnettest::MakeNetwork();
  network->AddNode("main", "main");
  for (int i = 1; i <= 4; ++i) network->AddNode("workers-" + std::to_string(i), "workers");

  // zylRandom over [i, i+1) answers i; over [i, i) it answers an error.
  std::string inputs;
  for (int i = 0; i < kElements; ++i) {
    // Element 0 becomes {"min":0,"max":1} and element 1 becomes ,{"min":1,"max":1}. The comma goes
    // before every element but the first, so the array closes without a trailing one.
    inputs += (i ? ",{\"min\":" : "{\"min\":") + std::to_string(i) +
              ",\"max\":" + std::to_string(i % 2 == 0 ? i + 1 : i) + "}";
  }
  auto sink = std::make_shared<WaitingSink>();
  ASSERT_EQ(network->Invoke("main", "zylApplyForEach", 1,
                            Record(R"({"function":"zylRandom","pool":"workers","version":1,)"
                                   R"("timeout":1000,"inputs":[)" +
                                   inputs + "]}"),
                            sink),
            0);
  const auto answer = sink->Wait();
  ASSERT_TRUE(answer.has_value());
  std::vector<ZYL::Parameters> successes;
  std::vector<ZYL::Parameters> errors;
  ASSERT_GE(answer->record.ReadParametersArray("successes", "Parameters", successes), 0);
  ASSERT_GE(answer->record.ReadParametersArray("errors", "Parameters", errors), 0);
  std::set<int> values;
  for (const ZYL::Parameters& success : successes) {
    // -1 % 2 is -1 in C++, so a value that was never filled in fails the parity check instead of
    // passing as an even number.
    int value = -1;
    success.ReadInt32("value", value);
    EXPECT_EQ(value % 2, 0);
    EXPECT_TRUE(values.insert(value).second) << value;
  }
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kElements / 2));
  EXPECT_EQ(errors.size(), static_cast<std::size_t>(kElements / 2));
  network->Shutdown();
}

// Even threads call w-1 and odd ones w-2, all through the same caller node. Only calls that
// returned 0 are counted in `accepted`, and the number of continuations that ran must equal it
// exactly, whichever side of the stop a call fell on.
TEST(NetworkStress, CallsFromManyThreadsGetOneContinuationEachWhileTheirNodeStops) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 2000;
  auto network = zylnettest::MakeNetwork();
  network->AddNode("main", "main");
  network->AddNode("w-1", "w");
  network->AddNode("w-2", "w");
  ZYL::Node* main = network->FindNode("main");
  Continuations continuations;
  std::atomic<std::size_t> accepted{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the thread runs; everything
    // else is shared by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        OZ::NodeId id;
        network->FindNode(t % 2 == 0 ? "w-1" : "w-2")->SelectMyself(id, OZ::SelectOptions());
        // Every few calls wait for their answer: the workers go idle, spin
        // and park between them.
        const std::size_t before = continuations.count();
        if (main->Call(id, VelUnicodeString("zylEchoParameters"), 2, Record(R"({"i":1})"),
                       continuations.Make(), NoOptions()) != 0) {
          // A refused call is not counted. If its continuation ran all the same, the final count
          // would exceed `accepted`.
          continue;
        }
        accepted.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + zylnettest::kPatience;
        // Calls 0, 16, 32 and so on wait, which makes 125 waits per thread. The count is shared,
        // so another thread's answer can end the wait too. The deadline keeps a lost answer from
        // hanging the test; the comparison at the end reports it.
        while (i % 16 == 0 && continuations.count() <= before &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
      }
    });
  }
  // Mid-way, w-1 stops: its later calls are refused.
  const auto deadline = std::chrono::steady_clock::now() + zylnettest::kPatience;
  // 8 * 2000 / 4 is 4000 accepted calls, so the stop falls while the threads are still calling.
  while (accepted.load() < kThreads * kCallsPerThread / 4 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  network->FindNode("w-1")->Stop();
  for (std::thread& thread : threads) thread.join();
  // `accepted` is final only once every thread has joined, so the wait must come after the joins.
  const auto received = continuations.WaitFor(accepted.load());
  EXPECT_EQ(received.size(), accepted.load());
  EXPECT_TRUE(network->WaitUntilStopped("w-1", -1));
  network->Shutdown();
  // Counted again after the shutdown, which would reveal a continuation that ran late or twice.
  EXPECT_EQ(continuations.count(), accepted.load());
  for (const auto& answer : received) {
    if (answer.success) continue;
    long code = 0;
    answer.record.ReadInt64("errorCode", code);
    EXPECT_EQ(code, zylruntime::kStoppedBeforeRun);
  }
}

TEST(NetworkStress, CronJobsStartedAndStoppedFromManyThreadsEndWithTheNetwork) {
  constexpr int kThreads = 8;
  const char* const kNames[] = {"a", "b", "c"};
  auto network = zylnettest::MakeNetwork();
  network->AddNode("main", "main");
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; !done.load(); ++i) {
        const std::string name = kNames[i % 3];
        const std::string inputs = "{\"cronJobName\":\"" + name +
                                   "\",\"function\":\"zylIncrement\",\"version\":1,"
                                   "\"delayInSeconds\":" +
                                   std::to_string(i % 2) + "}";
        // Thread t stops the job it begins with and starts the other two: thread 0 stops "a" and
        // starts "b" and "c", thread 1 stops "b" and starts "c" and "a". Each name is thus started
        // by some threads while others stop it.
        const char* function = i % 3 == t % 3 ? "zylStopCron" : "zylStartCron";
        // Neither status nor answer is checked, since the order in which the threads' starts and
        // stops arrive is not fixed.
        network->Invoke("main", function, 1, Record(inputs), std::make_shared<WaitingSink>());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  done = true;
  // The joins come before the shutdown, so jobs and calls may be left over but no thread is still
  // making new ones.
  for (std::thread& thread : threads) thread.join();
  network->Shutdown();  // with jobs still registered and calls in flight
  EXPECT_EQ(network->NodeStatus("main"), 2);
}

}  // namespace
