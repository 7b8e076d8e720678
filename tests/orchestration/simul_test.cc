// zylSimul through a recording channel, against hypervisors that serve,
// refuse, stay silent or are not there.
#include "orchestration/simul.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OZKernel.h"
#include "recording_channel.h"
#include "support/simul_fake_hypervisor.h"

namespace {

using zylplatform::SimulFrameType;
using zyltest::FakeHypervisor;

// The outcome of one call with the wall-clock seconds it took. The clock here is the real one, so
// the tests check ranges rather than exact times.
struct Timed {
  zyltest::CallResult result;
  double seconds = 0.0;
};

// Each run builds its own Simul, so several threads can call this at once without sharing one. The
// time covers the whole call: connecting, sending, waiting and answering.
Timed RunSimul(const std::string& inputs) {
  ZYL::Simul simul;
  const double start = OZ::getCurrentTime();
  Timed timed{zyltest::Run(simul, inputs), 0.0};
  timed.seconds = OZ::getCurrentTime() - start;
  return timed;
}

// The comma is added only after existing members: an empty string with port 80 gives
// {"simulPort":80}, still valid JSON.
std::string Inputs(const std::string& members, int port) {
  return "{" + members + (members.empty() ? "" : ",") + "\"simulPort\":" + std::to_string(port) +
         "}";
}

// A failed ASSERT returns from this helper only, so kind and text are not read without an answer,
// but the calling test goes on. The last check catches a call answered twice.
void ExpectEmptySuccess(const zyltest::CallResult& result) {
  ASSERT_TRUE(result.answered());
  EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(result.text(), "{}");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.sink->answers(), 1);
}

std::string Pid() { return std::to_string(getpid()); }

TEST(Simul, SendsTheWorkloadWithItsFourMembersInOrder) {
  struct Case {
    const char* inputs;
    std::string message;
  };
  // Absent members are sent as zero, and the output order stays fixed even when the inputs give
  // duration first. 5000000000 and -9223372036854775808 need 64 bits, so a narrower integer for
  // ramUseInMB would fail here. These durations all truncate to zero or less, so no case waits.
  const Case cases[] = {
      {R"("cpuUse":0.5,"ramUseInMB":5000000000,"duration":0.25)",
       R"({"cpuUse":0.5,"ramUseInMB":5000000000,"duration":0.25,"pid":)" + Pid() + "}"},
      {"", R"({"cpuUse":0.0,"ramUseInMB":0,"duration":0.0,"pid":)" + Pid() + "}"},
      {R"("duration":-3e9,"ramUseInMB":-9223372036854775808)",
       R"({"cpuUse":0.0,"ramUseInMB":-9223372036854775808,"duration":-3e+09,"pid":)" + Pid() + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    FakeHypervisor hypervisor(FakeHypervisor::Mode::kServe);
    const Timed timed = RunSimul(Inputs(c.inputs, hypervisor.port()));
    ExpectEmptySuccess(timed.result);
    EXPECT_EQ(hypervisor.Texts(), std::vector<std::string>{c.message});
    const auto frames = hypervisor.Received();
    // One exchange is three frames: the launch, the pool request, then the text addressed to a
    // member of that pool.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, SimulFrameType::kLaunch);
    EXPECT_EQ(frames[0].node, "ClientSimul");
    EXPECT_EQ(frames[1].pool, "ef_simulserverpool");
    EXPECT_EQ(frames[2].id, 1u);  // the first member the pool listed
  }
}

// The wait is "duration" truncated toward zero, clamped to the int range;
// it comes whether or not anything could be sent, and the answer after it.
TEST(Simul, WaitsTheTruncatedDurationThenAnswers) {
  struct Case {
    const char* duration;
    FakeHypervisor::Mode mode;
    bool closed_port;
    double at_least;
    double below;
    std::size_t texts;
  };
  // The upper bounds prove the truncation: 2.9 must wait 2 s, and 2.8 rules out the full 2.9.
  // Likewise 0.9 becomes 0. Negative values do not wait, -1e300 included, which is clamped first.
  // A text arrives only when the port is open and both launch and pool are served.
  const Case cases[] = {
      {"2.9", FakeHypervisor::Mode::kServe, false, 2.0, 2.8, 1},
      {"1", FakeHypervisor::Mode::kServe, true, 1.0, 1.7, 0},
      {"1", FakeHypervisor::Mode::kRefuseLaunch, false, 1.0, 1.7, 0},
      {"1", FakeHypervisor::Mode::kRefusePool, false, 1.0, 1.7, 0},
      {"-1.5", FakeHypervisor::Mode::kServe, false, 0.0, 0.7, 1},
      {"-1e300", FakeHypervisor::Mode::kServe, false, 0.0, 0.7, 1},
      {"0.9", FakeHypervisor::Mode::kServe, true, 0.0, 0.7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.duration) + (c.closed_port ? " closed port" : ""));
    FakeHypervisor hypervisor(c.mode);
    const int port = c.closed_port ? FakeHypervisor::ClosedPort() : hypervisor.port();
    const Timed timed = RunSimul(Inputs(std::string("\"duration\":") + c.duration, port));
    ExpectEmptySuccess(timed.result);
    EXPECT_GE(timed.seconds, c.at_least);
    EXPECT_LT(timed.seconds, c.below);
    EXPECT_EQ(hypervisor.Texts().size(), c.texts);
  }
}

// The single frame shows that after a refusal neither the pool request nor the text is sent,
// though the caller still gets an empty success.
TEST(Simul, AFailedLaunchGoesNoFurtherThroughTheNode) {
  FakeHypervisor hypervisor(FakeHypervisor::Mode::kRefuseLaunch);
  ExpectEmptySuccess(RunSimul(Inputs("", hypervisor.port())).result);
  const auto frames = hypervisor.Received();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, SimulFrameType::kLaunch);
}

TEST(Simul, NoInputsMeansPortZeroAndNoWait) {
  const Timed timed = RunSimul("{}");
  ExpectEmptySuccess(timed.result);
  EXPECT_LT(timed.seconds, 0.5);
}

// A server that accepts and never answers: the launch gives up after its
// bounded reply time, and the call still waits and answers.
TEST(Simul, ASilentHypervisorCostsOnlyTheBoundedTimeOut) {
  FakeHypervisor hypervisor(FakeHypervisor::Mode::kSilent);
  const Timed timed = RunSimul(Inputs("\"duration\":1", hypervisor.port()));
  ExpectEmptySuccess(timed.result);
  // The time lost on the silent server adds to the 1 s wait instead of counting towards it, hence
  // a lower bound near 2 s.
  EXPECT_GE(timed.seconds, 1.9);
  EXPECT_LT(timed.seconds, 1.0 + 2.0 + 0.8);  // the wait, the connect and reply bounds, slack
  EXPECT_TRUE(hypervisor.Texts().empty());
}

// A caller that lets go (time-out, stop, shutdown) ends the wait within a
// step: the message is still sent, and the answer still comes, once.
TEST(Simul, AnInterruptionEndsTheWait) {
  // -1 means the caller has let go before the call starts; 300 means it does so from another
  // thread during a 100 s wait.
  for (const int interrupt_after_ms : {-1, 300}) {
    SCOPED_TRACE(interrupt_after_ms);
    FakeHypervisor hypervisor(FakeHypervisor::Mode::kServe);
    ZYL::Simul simul;
    auto sink = std::make_shared<zyltest::RecordingSink>();
    sink->interrupted = interrupt_after_ms < 0;
    ZYL::Channel channel = zylplatform::MakeChannel(sink);
    std::thread interrupter([&sink, interrupt_after_ms] {
      if (interrupt_after_ms < 0) return;
      OZ::sleep(interrupt_after_ms);
      sink->interrupted = true;
    });
    const double start = OZ::getCurrentTime();
    const long status =
        simul.OnCall(zyltest::Record(Inputs("\"duration\":100", hypervisor.port())), channel);
    // Taken before the join, so the interrupter's own time is not counted. The join must still
    // come before the sink goes out of scope, because the thread holds a reference to it.
    const double waited = OZ::getCurrentTime() - start;
    interrupter.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sink->answers(), 1);
    EXPECT_EQ(hypervisor.Texts().size(), 1u);
    // max turns -1 into 0, so the call must last 0 to 1 s in the first case and 0.3 to 1.3 s in
    // the second.
    EXPECT_GE(waited, std::max(interrupt_after_ms, 0) / 1000.0);
    EXPECT_LT(waited, std::max(interrupt_after_ms, 0) / 1000.0 + 1.0);
  }
}

TEST(Simul, CallsAtOnceEachLaunchTheirOwnNode) {
  FakeHypervisor hypervisor(FakeHypervisor::Mode::kServe);
  const std::string inputs = Inputs(R"("cpuUse":0.25,"duration":1)", hypervisor.port());
  // Sized before any thread starts, so the references stay valid and each thread writes only its
  // own element.
  std::vector<Timed> results(4);
  std::vector<std::thread> calls;
  calls.reserve(results.size());
  for (Timed& result : results)
    calls.emplace_back([&result, &inputs] { result = RunSimul(inputs); });
  for (std::thread& call : calls) call.join();
  for (const Timed& result : results) {
    ExpectEmptySuccess(result.result);
    EXPECT_GE(result.seconds, 1.0);
  }
  EXPECT_EQ(hypervisor.Texts().size(), results.size());
  // Each comparison adds 1 for a launch frame and 0 otherwise. Four calls must give four launches
  // as well as four texts; a node shared between calls would give fewer launches.
  std::size_t launches = 0;
  for (const auto& frame : hypervisor.Received()) launches += frame.type == SimulFrameType::kLaunch;
  EXPECT_EQ(launches, results.size());
}

}  // namespace
