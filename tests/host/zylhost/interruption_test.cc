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
    ASSERT_TRUE(zylhost.WaitUntilBlocked(c.signal, seconds(30)));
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
  zyltest::ProgramProcess zylhost("zylhost", "run -",
                                  R"({"call":"zylGetValue"})"
                                  "\n"
                                  R"({"call":"zylSleep","args":{"waitingTime":600000}})"
                                  "\n"
                                  R"({"call":"zylIncrement"})"
                                  "\n");
  const std::optional<std::string> first = zylhost.ReadLine(seconds(30));
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("answer":"success")"), std::string::npos) << *first;
  // The script is on its second line now, or about to be: either way the cut
  // comes to the sleep.
  const auto sent = std::chrono::steady_clock::now();
  zylhost.Signal(SIGTERM);
  const zyltest::ProgramOutcome outcome = zylhost.Wait(seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kPrompt);
  EXPECT_EQ(outcome.exit_status, 143);
  const std::string rest = outcome.out.substr(first->size() + 1);
  EXPECT_EQ(rest.rfind(R"({"function":"zylSleep","version":1,"node":"main","answer":"none")", 0),
            0u)
      << rest;
  EXPECT_EQ(rest.find("zylIncrement"), std::string::npos) << rest;
}

// A function that looks at its interruption only now and then still cannot
// hold zylhost up: it ends within a second whatever the call does.
TEST(ZylhostInterruption, EndsEvenWhenTheFunctionKeepsRunning) {
  zyltest::ProgramProcess zylhost("zylhost",
                                  R"(call zylFibonacci '{"nbElem":100000,"nbRun":1000000}')");
  ASSERT_TRUE(zylhost.WaitUntilBlocked(SIGINT, seconds(30)));
  const auto sent = std::chrono::steady_clock::now();
  zylhost.Signal(SIGINT);
  const zyltest::ProgramOutcome outcome = zylhost.Wait(seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kPrompt);
  EXPECT_EQ(outcome.exit_status, 130);
  EXPECT_NE(outcome.out.find(R"("answer":"none")"), std::string::npos) << outcome.out;
}

}  // namespace
