// zylStartCron, zylStopCron and the scheduler thread, on a simulated clock,
// against a node whose calls the test answers (or that answers them itself
// at once): hours of schedule pass in milliseconds.
#include "orchestration/cron_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orchestration/cron_functions.h"
#include "recording_channel.h"
#include "support/call_recording_node.h"
#include "support/simulated_clock.h"

namespace {

using zylplatform::AnswerKind;

std::string Job(const std::string& name, const std::string& function, int delay) {
  return R"({"cronJobName":")" + name + R"(","function":")" + function +
         R"(","version":1,"delayInSeconds":)" + std::to_string(delay) + "}";
}

class CronScheduler : public ::testing::Test {
 protected:
  zyltest::CallResult Start(const std::string& inputs) { return zyltest::Run(start_, inputs); }
  zyltest::CallResult Stop(const std::string& name) {
    return zyltest::Run(stop_, R"({"cronJobName":")" + name + R"("})");
  }
  bool Has(const char* name) { return scheduler_->Has(VelUnicodeString(name)); }
  std::vector<std::string> CalledFunctions() {
    std::vector<std::string> functions;
    for (const zyltest::RecordedCall& call : node_.calls()) functions.push_back(call.function);
    return functions;
  }

  zyltest::SimulatedClock clock_;
  const double start_time_ = clock_.Now();
  zyltest::CallRecordingNode node_;
  std::unique_ptr<ZYL::CronScheduler> scheduler_ = std::make_unique<ZYL::CronScheduler>(clock_);
  const ZYL::FunctionContext context_{&node_, {.cron = scheduler_.get()}};
  ZYL::StartCron start_{context_};
  ZYL::StopCron stop_{context_};
};

TEST_F(CronScheduler, StartCallsAtOnceAndATakenNameIsRefused) {
  const zyltest::CallResult started = Start(Job("nightly", "zylIncrement", 5));
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.kind(), AnswerKind::kSuccess);
  EXPECT_EQ(started.text(), "{}");
  EXPECT_EQ(node_.call_count(), 1u);
  EXPECT_TRUE(Has("nightly"));

  const zyltest::CallResult again = Start(Job("nightly", "zylGetValue", 1));
  EXPECT_EQ(again.status, 0);  // the status of the error answer itself
  EXPECT_EQ(again.kind(), AnswerKind::kError);
  EXPECT_EQ(again.text(), R"({"error":"cronJobName nightly already exists"})");
  EXPECT_EQ(node_.call_count(), 1u);

  const zyltest::CallResult unnamed = Start(R"({"function":"zylIncrement"})");
  EXPECT_EQ(unnamed.kind(), AnswerKind::kSuccess);
  EXPECT_EQ(Start("{}").text(), R"({"error":"cronJobName  already exists"})");
}

TEST_F(CronScheduler, SimultaneousStartsOfOneNameMakeOneJob) {
  constexpr int kStarts = 8;
  std::latch ready(kStarts);
  std::vector<zyltest::CallResult> results(kStarts);
  std::vector<std::thread> threads;
  for (int t = 0; t < kStarts; ++t) {
    threads.emplace_back([&, t] {
      ready.arrive_and_wait();
      results[t] = Start(Job("same", "zylIncrement", 60));
    });
  }
  for (std::thread& thread : threads) thread.join();
  int successes = 0;
  for (const zyltest::CallResult& result : results) {
    EXPECT_EQ(result.status, 0);
    if (result.kind() == AnswerKind::kSuccess) {
      ++successes;
    } else {
      EXPECT_EQ(result.text(), R"({"error":"cronJobName same already exists"})");
    }
  }
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(node_.call_count(), 1u);  // the job function ran once
}

// Two calls of one name never overlap: a job stopped while its call is in
// flight keeps its name until the answer comes.
TEST_F(CronScheduler, StopFreesTheNameOnceNoCallOfTheJobIsInFlight) {
  EXPECT_EQ(Stop("never-registered").text(), "{}");
  Start(Job("a", "old", 1));
  EXPECT_EQ(Stop("a").text(), "{}");
  EXPECT_TRUE(Has("a"));
  EXPECT_EQ(Start(Job("a", "new", 1)).text(), R"({"error":"cronJobName a already exists"})");
  clock_.AdvanceBy(5);  // stopped: no more calls, answered or not
  EXPECT_EQ(node_.call_count(), 1u);

  node_.Answer(0, true, ZYL::Parameters());
  EXPECT_FALSE(Has("a"));
  EXPECT_EQ(Start(Job("a", "new", 1)).kind(), AnswerKind::kSuccess);
  node_.Answer(1, true, ZYL::Parameters());
  clock_.AdvanceBy(1);
  EXPECT_EQ(CalledFunctions(), (std::vector<std::string>{"old", "new", "new"}));

  // Answered before the stop: the name is free at once.
  node_.Answer(2, false, ZYL::Parameters());
  Stop("a");
  EXPECT_FALSE(Has("a"));
  EXPECT_EQ(Start(Job("a", "again", 1)).kind(), AnswerKind::kSuccess);
  EXPECT_EQ(CalledFunctions().back(), "again");
}

TEST_F(CronScheduler, CallsOncePerDelayAcrossHours) {
  Start(Job("hourly", "zylIncrement", 3600));
  for (std::size_t hour = 1; hour <= 24; ++hour) {
    SCOPED_TRACE(hour);
    node_.Answer(hour - 1, true, ZYL::Parameters());
    clock_.AdvanceBy(3599);
    EXPECT_EQ(node_.call_count(), hour);
    clock_.AdvanceBy(1);
    EXPECT_EQ(node_.call_count(), hour + 1);
  }
  EXPECT_DOUBLE_EQ(clock_.Now() - start_time_, 24 * 3600);
}

TEST_F(CronScheduler, ASlowAnswerPutsTheNextCallATenthOfTheDelayAfterIt) {
  Start(Job("slow", "zylIncrement", 10));
  clock_.AdvanceBy(25);
  EXPECT_EQ(node_.call_count(), 1u);  // 25 s late and still awaited: no second call
  node_.Answer(0, true, ZYL::Parameters());
  clock_.AdvanceBy(0.5);
  EXPECT_EQ(node_.call_count(), 1u);
  clock_.AdvanceBy(0.5);  // the look a tenth of the delay after the last
  EXPECT_EQ(node_.call_count(), 2u);
}

TEST_F(CronScheduler, JobsDueInOnePassAreCalledInNameOrder) {
  Start(Job("b", "fb", 10));
  Start(Job("a", "fa", 10));
  node_.Answer(0, true, ZYL::Parameters());
  node_.Answer(1, true, ZYL::Parameters());
  clock_.AdvanceBy(10);
  EXPECT_EQ(CalledFunctions(), (std::vector<std::string>{"fb", "fa", "fa", "fb"}));
}

TEST_F(CronScheduler, OnceAShortJobIsGoneTheSchedulerSleepsUntilTheNextDue) {
  node_.answer_inside_call = true;
  Start(Job("fast", "ff", 0));
  Start(Job("slow", "fs", 3600));
  for (int i = 0; i < 3; ++i) clock_.AdvanceBy(0.001);
  EXPECT_EQ(node_.call_count(), 5u);  // fast: at its start and at every millisecond
  Stop("fast");
  clock_.AdvanceBy(0.001);  // the pass after the stop finds only the slow job
  EXPECT_DOUBLE_EQ(clock_.NextDeadline(), start_time_ + 3600);

  const int wakeups = clock_.wakeups();
  for (int minute = 1; minute < 60; ++minute) clock_.AdvanceBy(60);
  EXPECT_EQ(clock_.wakeups(), wakeups);  // an hour asleep, not a wake-up in it
  clock_.AdvanceBy(60);
  EXPECT_EQ(clock_.wakeups(), wakeups + 1);
  EXPECT_EQ(CalledFunctions().back(), "fs");
}

TEST_F(CronScheduler, ARegistrationAfterTheSchedulerEndedGetsANewOne) {
  Start(Job("first", "zylIncrement", 0));
  node_.Answer(0, true, ZYL::Parameters());
  Stop("first");
  clock_.AwaitIdle();
  EXPECT_EQ(clock_.sleepers(), 0);  // registry empty: the thread has ended

  Start(Job("second", "zylIncrement", 0));
  ASSERT_EQ(node_.call_count(), 2u);
  node_.Answer(1, true, ZYL::Parameters());
  clock_.AdvanceBy(0.001);  // only a running scheduler makes the next call
  EXPECT_EQ(node_.call_count(), 3u);
}

TEST_F(CronScheduler, JobsWhoseNodeStopsOrWhoseCallIsRefusedAreRemoved) {
  Start(Job("refused", "zylIncrement", 10));
  node_.Answer(0, true, ZYL::Parameters());
  node_.call_status = -1;
  clock_.AdvanceBy(10);  // the refused call ends the job
  EXPECT_FALSE(Has("refused"));
  EXPECT_EQ(clock_.sleepers(), 0);

  node_.call_status = 0;
  Start(Job("stopping", "zylIncrement", 10));
  node_.Answer(2, true, ZYL::Parameters());
  node_.self->status = OZ::kNodeStopping;
  clock_.AdvanceBy(10);
  EXPECT_FALSE(Has("stopping"));
  EXPECT_EQ(node_.call_count(), 3u);
}

// Should the destructor wait for answers, a backstop answers the calls after
// a long while: the destruction must have ended before any answer came.
TEST_F(CronScheduler, DestroyingTheSchedulerEndsItsJobsWithoutWaitingForAnswers) {
  Start(Job("p", "zylIncrement", 0));
  Start(Job("q", "zylIncrement", 3600));
  std::atomic<bool> destroyed{false};
  std::atomic<bool> answered_first{false};
  std::thread backstop([&] {
    for (int i = 0; i < 3000 && !destroyed.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answered_first = !destroyed.load();
    node_.Answer(0, true, ZYL::Parameters());
    node_.Answer(1, false, ZYL::Parameters());
  });
  scheduler_.reset();
  destroyed = true;
  backstop.join();
  EXPECT_FALSE(answered_first.load());
  EXPECT_EQ(clock_.sleepers(), 0);
  EXPECT_EQ(node_.call_count(), 2u);
}

}  // namespace
