// zylStartCron, zylStopCron and the scheduler thread of a pool data, against
// a node whose calls the test answers (or that answers them itself at once).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "module/pool_data.h"
#include "orchestration/cron_functions.h"
#include "recording_channel.h"
#include "support/call_recording_node.h"

namespace {

// Polls `condition` until it holds; false after a deadline generous enough
// for any sanitizer.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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
  bool Has(const char* name) { return pool_->HasCronJob(VelUnicodeString(name)); }

  std::unique_ptr<UtilitiesPoolData> pool_ = std::make_unique<UtilitiesPoolData>();
  zyltest::CallRecordingNode node_{pool_.get()};
  ZYL::StartCron start_{&node_, pool_.get()};
  ZYL::StopCron stop_{pool_.get()};
};

TEST_F(CronScheduler, StartCallsAtOnceAndATakenNameIsRefused) {
  const zyltest::CallResult started = Start(Job("nightly", "zylIncrement", 5));
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(started.text(), "{}");
  EXPECT_EQ(node_.call_count(), 1u);
  EXPECT_TRUE(Has("nightly"));

  const zyltest::CallResult again = Start(Job("nightly", "zylGetValue", 1));
  EXPECT_EQ(again.status, 0);  // the status of the error answer itself
  EXPECT_EQ(again.kind(), zylplatform::AnswerKind::kError);
  EXPECT_EQ(again.text(), R"({"error":"cronJobName nightly already exists"})");
  EXPECT_EQ(node_.call_count(), 1u);

  const zyltest::CallResult unnamed = Start(R"({"function":"zylIncrement"})");
  EXPECT_EQ(unnamed.kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(Start("{}").text(), R"({"error":"cronJobName  already exists"})");
}

TEST_F(CronScheduler, StopAnswersAlikeForAnyNameAndFreesItAfterTheAnswer) {
  EXPECT_EQ(Stop("never-registered").text(), "{}");
  Start(Job("a", "zylIncrement", 1));
  EXPECT_EQ(Stop("a").text(), "{}");
  // Stopped but still awaiting its answer: registered, name taken.
  EXPECT_EQ(Start(Job("a", "zylIncrement", 1)).kind(), zylplatform::AnswerKind::kError);
  EXPECT_TRUE(Has("a"));
  node_.Answer(0, true, ZYL::Parameters());
  ASSERT_TRUE(Eventually([&] { return !Has("a"); }));
  EXPECT_EQ(Start(Job("a", "zylIncrement", 1)).kind(), zylplatform::AnswerKind::kSuccess);
}

TEST_F(CronScheduler, JobsDueInOnePassAreCalledInNameOrder) {
  node_.answer_inside_call = true;  // never waiting: due on every pass
  Start(Job("b", "fb", 0));
  Start(Job("a", "fa", 0));
  ASSERT_TRUE(Eventually([&] { return node_.call_count() >= 12; }));
  const std::vector<zyltest::RecordedCall> calls = node_.calls();
  // Before "a" is registered, passes call "fb" alone; from then on, "fa"
  // before "fb" in every pass.
  std::size_t i = 0;
  while (calls[i].function != "fa") ++i;
  ++i;
  while (i < calls.size() && calls[i].function == "fb") ++i;
  ASSERT_LT(i + 4, calls.size());
  for (std::size_t k = i; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].function, (k - i) % 2 == 0 ? "fa" : "fb") << k;
  }
  Stop("a");
  Stop("b");
  EXPECT_TRUE(Eventually([&] { return !Has("a") && !Has("b"); }));
}

TEST_F(CronScheduler, ARegistrationAfterTheSchedulerEndedGetsANewOne) {
  Start(Job("first", "zylIncrement", 0));
  node_.Answer(0, true, ZYL::Parameters());
  Stop("first");
  ASSERT_TRUE(Eventually([&] { return !Has("first"); }));  // registry empty: thread ends

  Start(Job("second", "zylIncrement", 0));
  ASSERT_EQ(node_.call_count(), 2u);
  node_.Answer(1, true, ZYL::Parameters());
  // Only a running scheduler makes the next call.
  EXPECT_TRUE(Eventually([&] { return node_.call_count() == 3; }));
}

TEST_F(CronScheduler, DestroyingThePoolDataEndsItsJobsWithoutWaitingForAnswers) {
  Start(Job("p", "zylIncrement", 0));
  Start(Job("q", "zylIncrement", 3600));
  pool_.reset();  // must not wait for the two answers that never came
  node_.Answer(0, true, ZYL::Parameters());
  node_.Answer(1, false, ZYL::Parameters());
}

// Holds the first calls of two starts until both are under way, so that
// both pass the name test before either registers.
class RacingNode final : public zyltest::CallRecordingNode {
 public:
  using CallRecordingNode::CallRecordingNode;
  long Call(const OZ::NodeId& id, const VelUnicodeString& function, int version,
            const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks,
            const ZYL::CallOptions& options) override {
    both_calling.arrive_and_wait();
    return CallRecordingNode::Call(id, function, version, inputs, callbacks, options);
  }
  std::latch both_calling{2};
};

TEST(CronRace, TheLoserOfANameIsDroppedAndItsAnswerReachesNothing) {
  auto pool = std::make_unique<UtilitiesPoolData>();
  RacingNode node(pool.get());
  ZYL::StartCron start(&node, pool.get());
  std::vector<zyltest::CallResult> results(2);
  std::vector<std::thread> threads;
  threads.reserve(2);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back(
        [&, t] { results[t] = zyltest::Run(start, Job("same", "zylIncrement", 60)); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const zyltest::CallResult& result : results) {
    EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  }
  ASSERT_EQ(node.call_count(), 2u);
  node.Answer(0, true, ZYL::Parameters());  // one of them goes to the dropped job
  node.Answer(1, true, ZYL::Parameters());
  EXPECT_TRUE(pool->HasCronJob(VelUnicodeString("same")));
  pool.reset();
}

}  // namespace
