// ZYL::Cron stepped by hand against a node whose calls the test answers.
#include "orchestration/cron.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recording_channel.h"
#include "support/call_recording_node.h"

namespace {

using zyltest::Record;

const char kEveryTenSeconds[] =
    R"({"cronJobName":"n","function":"zylIncrement","version":1,"delayInSeconds":10,"extra":1})";

TEST(Cron, CallsItsOwnNodeAtOnceWithAnEmptyRecord) {
  zyltest::CallRecordingNode node;
  ZYL::Cron job(&node, Record(kEveryTenSeconds));
  const std::vector<zyltest::RecordedCall> calls = node.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].id_filled);
  EXPECT_EQ(calls[0].function, "zylIncrement");
  EXPECT_EQ(calls[0].version, 1);
  EXPECT_EQ(calls[0].inputs.ExportToUtf8(), "{}");
}

TEST(Cron, CallsAgainOnlyOnceDueAndAnswered) {
  zyltest::CallRecordingNode node;
  ZYL::Cron job(&node, Record(kEveryTenSeconds));
  const double start = OZ::getCurrentTime();
  // Waiting for its answer: however late, no second call.
  EXPECT_TRUE(job.Step(start + 100));
  EXPECT_EQ(node.call_count(), 1u);
  node.Answer(0, false, Record(R"({"errorCode":1,"error":"an error is an answer too"})"));
  EXPECT_TRUE(job.Step(start + 5));  // answered, not due
  EXPECT_EQ(node.call_count(), 1u);
  EXPECT_TRUE(job.Step(start + 11));
  EXPECT_EQ(node.call_count(), 2u);
}

TEST(Cron, AStoppedJobEndsOnlyOnceItsAnswerHasCome) {
  zyltest::CallRecordingNode node;
  ZYL::Cron job(&node, Record(kEveryTenSeconds));
  job.Stop();
  EXPECT_TRUE(job.Step(OZ::getCurrentTime() + 100));
  node.Answer(0, true, ZYL::Parameters());
  EXPECT_FALSE(job.Step(OZ::getCurrentTime() + 100));
  EXPECT_EQ(node.call_count(), 1u);
}

TEST(Cron, EndsWhenItsNodeStops) {
  zyltest::CallRecordingNode node;
  ZYL::Cron job(&node, Record(kEveryTenSeconds));
  node.Answer(0, true, ZYL::Parameters());
  node.self->status = 2;
  EXPECT_FALSE(job.Step(OZ::getCurrentTime() + 100));

  zyltest::CallRecordingNode stopped;
  stopped.self->status = 2;
  ZYL::Cron never(&stopped, Record(kEveryTenSeconds));
  EXPECT_EQ(stopped.call_count(), 0u);
  EXPECT_FALSE(never.Step(OZ::getCurrentTime()));
}

TEST(Cron, ARefusedFirstCallLeavesOneMoreTry) {
  zyltest::CallRecordingNode node;
  node.call_status = -1;
  ZYL::Cron job(&node, Record(kEveryTenSeconds));
  EXPECT_TRUE(job.Step(OZ::getCurrentTime()));  // not due yet, and not waiting
  EXPECT_EQ(node.call_count(), 1u);
  EXPECT_FALSE(job.Step(OZ::getCurrentTime() + 11));
  EXPECT_EQ(node.call_count(), 2u);
}

TEST(Cron, AnAnswerBeforeCallReturnsIsNotLost) {
  zyltest::CallRecordingNode node;
  node.answer_inside_call = true;
  ZYL::Cron job(&node, Record(R"({"function":"zylIncrement","version":1,"delayInSeconds":0})"));
  // Answered already: every step makes the next call.
  EXPECT_TRUE(job.Step(OZ::getCurrentTime()));
  EXPECT_TRUE(job.Step(OZ::getCurrentTime()));
  EXPECT_EQ(node.call_count(), 3u);
}

TEST(Cron, AnAnswerAfterTheJobIsGoneReachesNothing) {
  zyltest::CallRecordingNode node;
  { ZYL::Cron job(&node, Record(kEveryTenSeconds)); }
  node.Answer(0, true, ZYL::Parameters());  // AddressSanitizer would see a stale job
}

TEST(Cron, LowersTheTickToATenthOfItsDelayWithinBounds) {
  struct Case {
    const char* inputs;
    std::int32_t before;
    std::int32_t after;
  };
  const Case cases[] = {
      {R"({"delayInSeconds":3})", 120000, 300},
      {R"({"delayInSeconds":5})", 300, 300},
      {R"({"delayInSeconds":1200})", 120000, 120000},  // equal: unchanged
      {R"({"delayInSeconds":2147483647})", 120000, 120000},
      {R"({"delayInSeconds":0})", 120000, 1},
      {R"({"delayInSeconds":-7})", 500, 1},
      {R"({})", 120000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    zyltest::CallRecordingNode node;
    ZYL::Cron job(&node, Record(c.inputs));
    std::atomic<std::int32_t> tick{c.before};
    job.LowerTick(tick);
    EXPECT_EQ(tick.load(), c.after);
  }
}

TEST(Cron, TicksLoweredAtOnceEndAtTheSmallest) {
  zyltest::CallRecordingNode node;
  std::vector<std::unique_ptr<ZYL::Cron>> jobs;
  for (int delay = 1; delay <= 64; ++delay) {
    jobs.push_back(std::make_unique<ZYL::Cron>(
        &node, Record("{\"delayInSeconds\":" + std::to_string(delay) + "}")));
  }
  std::atomic<std::int32_t> tick{120000};
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (const auto& job : jobs) threads.emplace_back([&tick, &job] { job->LowerTick(tick); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tick.load(), 100);
}

}  // namespace
