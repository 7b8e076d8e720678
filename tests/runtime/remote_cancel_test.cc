// Work nobody waits for is not done: calls past their deadline, calls whose
// caller gave up, and calls of a caller that is gone, against a real server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/nats_test_server.h"
#include "support/network_test_support.h"
#include "support/program_process.h"
#include "zylruntime/cores.h"
#include "zylruntime/network.h"

namespace {

using zylnettest::MakeRemoteHost;
using zylnettest::Record;
using zylnettest::RemoteHostOptions;
using zylnettest::WaitingSink;
using zylnettest::Within;
using zylruntime::Network;
using zylruntime::RemoteOptions;

int Workers() { return static_cast<int>(zylruntime::WorkersPerNode()); }

struct Started {
  std::shared_ptr<WaitingSink> sink = std::make_shared<WaitingSink>();
  std::future<long> status;
};

Started Start(Network& network, const std::string& node, const std::string& function,
              const std::string& inputs) {
  Started started;
  started.status = network.Start(node, function, -1, Record(inputs), started.sink);
  return started;
}

long CodeOf(const WaitingSink& sink) {
  const std::optional<zylplatform::Answer> answer = sink.Wait();
  if (!answer || answer->kind != zylplatform::AnswerKind::kZYLError) return 0;
  return answer->code;
}

class RemoteCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoteOptions callee = RemoteHostOptions(server_.url(), "hostA", true);
    callee.caller_expiry_ms = 1000;
    host_a_ = MakeRemoteHost(callee, {{"w-1", "w"}});
    caller_ = MakeRemoteHost(RemoteHostOptions(server_.url(), "hostC", false), {{"main", "main"}});
    RemoteOptions hasty = RemoteHostOptions(server_.url(), "hostH", false);
    hasty.deadline_ms = 300;
    hasty_ = MakeRemoteHost(hasty, {});
    for (Network* network : {caller_.get(), hasty_.get()})
      ASSERT_TRUE(network->WaitForRemoteNode("hostA/w-1", 10000));
  }

  // Every worker of hostA/w-1 sleeps `ms`, called by the patient caller.
  std::vector<Started> FillWorkers(int ms) {
    std::vector<Started> sleeps;
    const int before = static_cast<int>(host_a_->GetRemoteStats().served);
    for (int i = 0; i < Workers(); ++i)
      sleeps.push_back(Start(*caller_, "hostA/w-1", "zylSleep",
                             R"({"waitingTime":)" + std::to_string(ms) + "}"));
    EXPECT_TRUE(Within(10000, [&] {
      return static_cast<int>(host_a_->GetRemoteStats().served) >= before + Workers();
    }));
    return sleeps;
  }
  int Counter() {
    auto sink = std::make_shared<WaitingSink>();
    host_a_->Invoke("w-1", "zylGetValue", 1, Record("{}"), sink);
    int value = -1;
    sink->Wait()->record.ReadInt32("value", value);
    return value;
  }

  zylnettest::NatsTestServer server_;
  std::unique_ptr<Network> host_a_;
  std::unique_ptr<Network> caller_;
  std::unique_ptr<Network> hasty_;  // its calls' deadline is 300 ms
};

// Queued behind calls that take longer than their deadline, 20 increments
// are all answered 5 to their caller and none of them runs; once the node's
// pace is known, the same calls are refused (9) at once instead.
TEST_F(RemoteCancelTest, CallsThatCannotStartBeforeTheirDeadlineNeverRun) {
  constexpr int kIncrements = 20;
  for (const bool pace_known : {false, true}) {
    SCOPED_TRACE(pace_known ? "pace known" : "first calls");
    const std::vector<Started> sleeps = FillWorkers(1000);
    std::vector<Started> increments;
    for (int i = 0; i < kIncrements; ++i)
      increments.push_back(Start(*hasty_, "hostA/w-1", "zylIncrement", "{}"));
    int refused = 0;
    for (const Started& increment : increments) {
      const long code = CodeOf(*increment.sink);
      EXPECT_TRUE(code == zylruntime::kDeadlinePassed || code == zylruntime::kCalleeBusy) << code;
      refused += code == zylruntime::kCalleeBusy;
    }
    for (const Started& sleep : sleeps) EXPECT_EQ(CodeOf(*sleep.sink), 0);
    // Their callee was told, or saw for itself: nothing is left to run.
    EXPECT_TRUE(Within(10000, [&] {
      const zylruntime::RemoteStats stats = host_a_->GetRemoteStats();
      return stats.not_started + stats.busy ==
             static_cast<std::uint64_t>(kIncrements) * (pace_known ? 2 : 1);
    }));
    if (pace_known) {
      EXPECT_GE(refused, kIncrements / 2);
    } else {
      EXPECT_EQ(refused, 0);
    }
  }
  EXPECT_EQ(Counter(), 0);
}

// A host's own call whose waiter gives up, and the calls of a fan-out whose
// caller is interrupted: queued ones are dropped (11), running ones end.
TEST_F(RemoteCancelTest, ACallerThatGivesUpCancelsItsCallsOnTheCallee) {
  // The host call: a long sleep, interrupted on the caller's side.
  Started sleep = Start(*caller_, "hostA/w-1", "zylSleep", R"({"waitingTime":30000})");
  ASSERT_TRUE(Within(10000, [&] { return host_a_->GetRemoteStats().served >= 1; }));
  sleep.sink->interrupted = true;
  EXPECT_EQ(sleep.status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(CodeOf(*sleep.sink), 0);  // zylSleep answers success when interrupted

  // The fan-out: three rounds of sleeps, its host call interrupted once the
  // first round runs.
  const int elements = 3 * Workers();
  std::string inputs;
  for (int i = 0; i < elements; ++i)
    inputs += std::string(i ? "," : "") + R"({"waitingTime":20000})";
  Started fan_out =
      Start(*caller_, "main", "zylApplyForEach",
            R"({"pool":"w","function":"zylSleep","version":1,"inputs":[)" + inputs + "]}");
  ASSERT_TRUE(Within(10000, [&] {
    return host_a_->GetRemoteStats().served >= static_cast<std::uint64_t>(1 + elements);
  }));
  fan_out.sink->interrupted = true;
  const std::optional<zylplatform::Answer> answer = fan_out.sink->Wait(std::chrono::seconds(30));
  ASSERT_TRUE(answer.has_value());
  const std::string text = answer->record.ExportToUtf8();
  // Every element answered: the running ones (a round at most: workers may
  // not all have taken theirs yet) as interrupted sleeps, the queued ones
  // cancelled.
  const std::size_t successes = zyltest::Count(text, "{}");
  const std::size_t cancelled = zyltest::Count(text, R"("errorCode":11)");
  EXPECT_EQ(successes + cancelled, static_cast<std::size_t>(elements)) << text.substr(0, 2000);
  EXPECT_LE(successes, static_cast<std::size_t>(Workers())) << text.substr(0, 2000);
  EXPECT_GE(cancelled, static_cast<std::size_t>(elements - Workers())) << text.substr(0, 2000);
  EXPECT_GE(caller_->GetRemoteStats().cancels_sent, static_cast<std::uint64_t>(1 + elements));
}

// A caller killed mid fan-out leaves nothing behind it: once its silence
// passes the callee's caller expiry, its queued calls are dropped and its
// running ones interrupted, and a new call runs at once.
TEST_F(RemoteCancelTest, TheCallsOfACallerThatIsGoneAreGivenUp) {
  const int elements = 20 * Workers();
  std::string inputs;
  for (int i = 0; i < elements; ++i)
    inputs += std::string(i ? "," : "") + R"({"waitingTime":2000})";
  zyltest::ProgramProcess fan_out(
      "zylhost", "--nats " + server_.url() + " --host hostK --heartbeat 100 " +
                     R"(call zylApplyForEach '{"pool":"w","function":"zylSleep","version":1,)" +
                     R"("inputs":[)" + inputs + "]}'");
  ASSERT_TRUE(Within(30000, [&] {
    return host_a_->GetRemoteStats().served >= static_cast<std::uint64_t>(elements);
  }));
  // It has said it waits: its silence now counts.
  ASSERT_TRUE(Within(10000, [&] { return host_a_->GetRemoteStats().waiting_callers >= 1; }));
  fan_out.Signal(SIGKILL);
  // Without it, this call would wait 40 s behind the dead caller's.
  Started fresh = Start(*caller_, "hostA/w-1", "zylIncrement", "{}");
  EXPECT_EQ(fresh.status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(CodeOf(*fresh.sink), 0);
  const zylruntime::RemoteStats stats = host_a_->GetRemoteStats();
  EXPECT_GE(stats.cancelled, static_cast<std::uint64_t>(elements - 2 * Workers()));
  EXPECT_GE(stats.not_started, static_cast<std::uint64_t>(elements - 2 * Workers()));
}

// --timeout bounds a call to a node of another host as it bounds a local one.
TEST_F(RemoteCancelTest, TimeoutEndsARemoteNodeCall) {
  const auto began = std::chrono::steady_clock::now();
  zyltest::ProgramProcess call(
      "zylhost",
      "--nats " + server_.url() +
          R"( --host hostT --timeout 300 --node hostA/w-1 call zylSleep '{"waitingTime":30000}')");
  const zyltest::ProgramOutcome outcome = call.Wait(std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << outcome.err;
  EXPECT_GE(host_a_->GetRemoteStats().cancelled, 1u);
}

}  // namespace
