// SIGINT and SIGTERM while zylhost calls: the call is cut and shown as
// "none", and zylhost ends promptly with 128 + the signal, through the real
// binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "tests/support/program_process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Far longer than any test may wait, far shorter than the calls cut here: an
// end within it shows the cut, whatever the build's speed.
constexpr seconds kPrompt{5};

struct Case {
  const char* arguments;
  int signal;
  int exit_status;
};

TEST(ZylhostInterruption, CutsTheCallAndExitsWithTheSignal) {
  const Case cases[] = {
      {R"(call zylSleep '{"waitingTime":600000}')", SIGINT, 130},
      {R"(--pool w=2 call zylApplyForEach '{"function":"zylSleep","version":1,"pool":"w","inputs":[{"waitingTime":600000},{"waitingTime":600000}]}')",
       SIGTERM, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    zyltest::ProgramProcess zylhost("zylhost", c.arguments);
    // Until that thread runs, a signal would still end zylhost the default way.
    ASSERT_TRUE(zylhost.WaitForThread("zylhost-signals", seconds(30)));
    const auto sent = std::chrono::steady_clock::now();
    zylhost.Signal(c.signal);
    const zyltest::ProgramOutcome outcome = zylhost.Wait(seconds(60));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kPrompt);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_NE(outcome.out.find(R"("answer":"none")"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
  }
}

TEST(ZylhostInterruption, EndsAScriptAfterTheCallItCut) {
  // The fan-out's first element answers at once, and its trace line shows
  // that the fan-out is under way, waiting for the second.
  zyltest::ProgramProcess zylhost(
      "zylhost", "--pool w=2 --trace run -",
      R"({"call":"zylGetValue"})"
      "\n"
      R"({"call":"zylApplyForEach","args":{"function":"zylSleep","version":1,"pool":"w","inputs":[{},{"waitingTime":600000}]}})"
      "\n"
      R"({"call":"zylIncrement"})"
      "\n");
  ASSERT_TRUE(zylhost.WaitForError(R"("function":"zylSleep")", seconds(30)));
  const auto sent = std::chrono::steady_clock::now();
  zylhost.Signal(SIGTERM);
  const zyltest::ProgramOutcome outcome = zylhost.Wait(seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kPrompt);
  EXPECT_EQ(outcome.exit_status, 143);
  const std::size_t second = outcome.out.find('\n') + 1;
  EXPECT_EQ(outcome.out.rfind(
                R"({"function":"zylGetValue","version":1,"node":"main","answer":"success")", 0),
            0u)
      << outcome.out;
  EXPECT_EQ(
      outcome.out.find(R"({"function":"zylApplyForEach","version":1,"node":"main","answer":"none")",
                       second),
      second)
      << outcome.out;
  EXPECT_EQ(outcome.out.find("zylIncrement"), std::string::npos) << outcome.out;
}

// A function that looks at its interruption only now and then still cannot
// hold zylhost up: it ends within a second whatever the call does.
TEST(ZylhostInterruption, EndsEvenWhenTheFunctionKeepsRunning) {
  zyltest::ProgramProcess zylhost("zylhost",
                                  R"(call zylFibonacci '{"nbElem":100000,"nbRun":1000000}')");
  ASSERT_TRUE(zylhost.WaitForThread("zylhost-signals", seconds(30)));
  const auto sent = std::chrono::steady_clock::now();
  zylhost.Signal(SIGINT);
  const zyltest::ProgramOutcome outcome = zylhost.Wait(seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kPrompt);
  EXPECT_EQ(outcome.exit_status, 130);
  EXPECT_NE(outcome.out.find(R"("answer":"none")"), std::string::npos) << outcome.out;
}

}  // namespace
