// What zylhost says of a fan-out: the summary line and --strict on a pipe,
// the progress line in a pseudo-terminal and never on a pipe.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/program_process.h"

namespace {

zyltest::ProgramOutcome Zylhost(const std::string& arguments) {
  return zyltest::RunProgram("zylhost", arguments);
}

TEST(ZylhostFanout, ASummaryLineSaysWhatFailedAndStrictMakesItFail) {
  struct Case {
    const char* args;
    const char* line;  // on standard error; empty: none
  };
  const Case cases[] = {
      {R"('{"function":"zylEchoParameters","pool":"nobody","timeout":50,"inputs":[{},{},{}]}')",
       "zylhost: pool \"nobody\" had no member within the timeout: 3 elements not called\n"},
      {R"('{"function":"zylNope","pool":"main","inputs":[{},{}]}')",
       R"(zylhost: 2 of 2 elements answered errors (2 × code 1, "no function \"zylNope\" in version -1 on node \"main\""); 0 not answered)"
       "\n"},
      {R"('{"function":"zylRandom","pool":"w","inputs":[{"min":1,"max":0},{"min":0,"max":9},{}]}')",
       "zylhost: 2 of 3 elements answered errors (2 \u00d7 code 1, \"minimum must lesser than "
       "maximum\"); 0 not answered\n"},
      {R"('{"function":"zylEchoParameters","pool":"w","inputs":[{},{}]}')", ""},
  };
  for (const Case& c : cases) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.args) + (strict ? " --strict" : ""));
      const zyltest::ProgramOutcome outcome = Zylhost(std::string(strict ? "--strict " : "") +
                                                      "--pool w=2 call zylApplyForEach " + c.args);
      EXPECT_EQ(outcome.err, c.line);
      const bool failed = *c.line != '\0';
      EXPECT_EQ(outcome.exit_status, strict && failed ? 1 : 0);
      EXPECT_EQ(zyltest::Count(outcome.out, "\"answer\":\"success\""), 1u);
    }
  }
}

// A misspelt input of the elements is warned once, with the first element
// that has it; a required input that is absent is warned too.
TEST(ZylhostFanout, TheInputCheckCoversTheElementsAndRequiredInputs) {
  EXPECT_EQ(
      Zylhost(
          R"(call zylApplyForEach '{"function":"zylStringConcat","pool":"main","inputs":[{"string1":"a"},{"strin1":"a"},{"strin1":"b"}]}')")
          .err,
      "zylhost: element 1: unknown input \"strin1\"; did you mean \"string1\"? (and in 1 more "
      "element)\n");
  const zyltest::ProgramOutcome http =
      Zylhost(R"(call zylHttpGet '{"url":"http://127.0.0.1:1/"}')");
  EXPECT_EQ(http.err,
            "zylhost: input \"timeout\" is missing; zylHttpGet needs it, so it will not answer\n");
  EXPECT_EQ(http.exit_status, 3);
  EXPECT_EQ(
      Zylhost(R"(call zylStartCron '{"cronJobName":"x","function":"f","delayInSeconds":"10"}')")
          .err,
      "zylhost: input \"delayInSeconds\" is a string; zylStartCron reads an int32, so it "
      "takes its default 0, the fastest job there is\n");
}

// zylhost with standard error on a pseudo-terminal (standard output to
// /dev/null); what the terminal received.
std::string OnATerminal(const std::string& arguments) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    const std::string command =
        "exec " + std::string(ZYL_BIN_DIR) + "/zylhost " + arguments + " >/dev/null";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return received;
}

constexpr char kLongFanout[] =
    R"(--pool w=2 call zylApplyForEach '{"function":"zylSleep","pool":"w","maxInFlight":2,"inputs":[)"
    R"({"waitingTime":250},{"waitingTime":250},{"waitingTime":250},{"waitingTime":250},)"
    R"({"waitingTime":250},{"waitingTime":250},{"waitingTime":250},{"waitingTime":250},)"
    R"({"waitingTime":250},{"waitingTime":250},{"waitingTime":250},{"waitingTime":250}]}')";

TEST(ZylhostFanout, AProgressLineOnATerminalOnlyRedrawnAndErased) {
  const std::string drawn = OnATerminal(kLongFanout);
  EXPECT_EQ(drawn.rfind("\rzylhost: ", 0), 0u) << drawn;
  EXPECT_NE(drawn.find(" of 12 elements answered, 0 errors, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(" s left\x1b[K"), std::string::npos) << drawn;
  // Erased at the end: the terminal's line is left empty.
  ASSERT_GE(drawn.size(), 4u);
  EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\x1b[K");

  EXPECT_EQ(OnATerminal(std::string("--no-progress ") + kLongFanout), "");
  // A pipe never gets it.
  EXPECT_EQ(Zylhost(kLongFanout).err, "");
}

}  // namespace
