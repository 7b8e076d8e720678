// ZYL::Cron stepped by hand on a simulated clock, against a node whose calls
// the test answers.
#include "orchestration/cron.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "recording_channel.h"
#include "support/call_recording_node.h"
#include "support/simulated_clock.h"

namespace {

using zyltest::Record;

const char kEveryTenSeconds[] =
    R"({"cronJobName":"n","function":"zylIncrement","version":1,"delayInSeconds":10,"extra":1})";

class Cron : public ::testing::Test {
 protected:
  zyltest::SimulatedClock clock_;
  const double start_ = clock_.Now();
  zyltest::CallRecordingNode node_;
};

TEST_F(Cron, CallsItsOwnNodeAtOnceWithAnEmptyRecord) {
  ZYL::Cron job(&node_, Record(kEveryTenSeconds), clock_);
  const std::vector<zyltest::RecordedCall> calls = node_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].id_filled);
  EXPECT_EQ(calls[0].function, "zylIncrement");
  EXPECT_EQ(calls[0].version, 1);
  EXPECT_EQ(calls[0].inputs.ExportToUtf8(), "{}");
}

TEST_F(Cron, CallsAgainOnlyOnceDueAndAnswered) {
  ZYL::Cron job(&node_, Record(kEveryTenSeconds), clock_);
  // Waiting for its answer: however late, no second call.
  EXPECT_TRUE(job.Step(start_ + 100));
  EXPECT_EQ(node_.call_count(), 1u);
  node_.Answer(0, false, Record(R"({"errorCode":1,"error":"an error is an answer too"})"));
  EXPECT_TRUE(job.Step(start_ + 5));  // answered, not due
  EXPECT_EQ(node_.call_count(), 1u);
  EXPECT_TRUE(job.Step(start_ + 10));  // due exactly one delay after the last start
  EXPECT_EQ(node_.call_count(), 2u);
}

TEST_F(Cron, EndsWhenItsNodeStops) {
  ZYL::Cron job(&node_, Record(kEveryTenSeconds), clock_);
  node_.Answer(0, true, ZYL::Parameters());
  node_.self->status = OZ::kNodeStopping;
  EXPECT_FALSE(job.Step(start_ + 100));

  zyltest::CallRecordingNode stopped;
  stopped.self->status = OZ::kNodeStopping;
  ZYL::Cron never(&stopped, Record(kEveryTenSeconds), clock_);
  EXPECT_EQ(stopped.call_count(), 0u);
  EXPECT_FALSE(never.Step(start_));
}

TEST_F(Cron, ARefusedFirstCallLeavesOneMoreTry) {
  node_.call_status = -1;
  ZYL::Cron job(&node_, Record(kEveryTenSeconds), clock_);
  EXPECT_TRUE(job.Step(start_));  // not due yet, and not waiting
  EXPECT_EQ(node_.call_count(), 1u);
  EXPECT_FALSE(job.Step(start_ + 11));
  EXPECT_EQ(node_.call_count(), 2u);
}

TEST_F(Cron, AnAnswerBeforeCallReturnsIsNotLost) {
  node_.answer_inside_call = true;
  ZYL::Cron job(&node_, Record(R"({"function":"zylIncrement","version":1,"delayInSeconds":0})"),
                clock_);
  // Answered already: every step once due makes the next call.
  for (int step = 0; step < 2; ++step) {
    clock_.AdvanceBy(ZYL::Cron::kShortestLook);
    EXPECT_TRUE(job.Step(clock_.Now()));
  }
  EXPECT_EQ(node_.call_count(), 3u);
}

// The continuation holds the job's own flag only: after the job is gone its
// answer neither fails nor marks the next job of the node answered.
TEST_F(Cron, AnAnswerAfterTheJobIsGoneReachesNothing) {
  { ZYL::Cron job(&node_, Record(kEveryTenSeconds), clock_); }
  ZYL::Cron next(&node_, Record(kEveryTenSeconds), clock_);
  ASSERT_EQ(node_.call_count(), 2u);
  std::optional<ZYL::Callbacks> gone = node_.Take(0);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->GetOnSuccess()(ZYL::Parameters()), 0);
  EXPECT_EQ(gone->GetOnError()(ZYL::Parameters()), 0);
  EXPECT_TRUE(next.Awaiting());
  EXPECT_TRUE(next.Step(start_ + 11));
  EXPECT_EQ(node_.call_count(), 2u);
}

TEST_F(Cron, NextStepIsTheDueTimeOrATenthOfTheDelayWhileAwaitingAnAnswer) {
  struct Case {
    const char* inputs;
    double awaiting;  // seconds after a step to the next, while the answer is awaited
    double answered;  // seconds after the last call to the next step, once answered
  };
  const Case cases[] = {
      {R"({"delayInSeconds":3})", 0.3, 3},
      {R"({"delayInSeconds":5})", 0.5, 5},
      {R"({"delayInSeconds":1200})", 120, 1200},
      {R"({"delayInSeconds":2147483647})", 120, 2147483647.0},
      // No delay, or none that makes sense: never sooner than a millisecond.
      {R"({"delayInSeconds":0})", 0.001, 0.001},
      {R"({"delayInSeconds":-7})", 0.001, 0.001},
      {R"({})", 0.001, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    zyltest::CallRecordingNode node;
    ZYL::Cron job(&node, Record(c.inputs), clock_);
    EXPECT_NEAR(job.NextStep(start_) - start_, c.awaiting, 1e-9);
    node.Answer(0, true, ZYL::Parameters());
    EXPECT_NEAR(job.NextStep(start_) - start_, c.answered, 1e-9);
  }
}

}  // namespace
