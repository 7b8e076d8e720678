// zylhost run: golden scripts (run_NAME.jsonl beside the expected standard
// output run_NAME.out and standard error run_NAME.err, whose trace lines are
// compared with their times and durations blanked, in sorted order, since
// calls on several nodes end in any order), then the lines a script refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_process.h"

namespace {

// Golden files are found from ZYL_SOURCE_DIR, which the build must define as a string literal.
// File names are appended directly, so the trailing slash has to stay.
const std::string kGoldenDir = std::string(ZYL_SOURCE_DIR) + "/tests/host/zylhost/";

// A file that cannot be opened reads as an empty string rather than failing here, so a missing
// golden file shows up as a mismatch in the comparison that uses it.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A file of this test process's own: ctest runs the tests of this program in
// parallel processes.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

// Runs `zylhost ARGUMENTS` with `stdin_path` as standard input.
zyltest::ProgramOutcome Zylhost(const std::string& arguments,
                                const std::string& stdin_path = "/dev/null") {
  // The redirection is plain text in the command line, so a path with spaces or shell characters
  // would break it. The default /dev/null gives end of file at once, which keeps a program that
  // reads standard input from waiting.
  return zyltest::RunProgram("zylhost", arguments + " < " + stdin_path);
}

// Times and durations blanked, lines sorted.
std::string Normalised(const std::string& text) {
  static const std::regex kTime(R"("time":"[^"]*")");
  // The value is a bare number, possibly with an exponent: 1.5e-05 is matched whole.
  static const std::regex kDuration(R"("durationMs":[0-9.e+-]+)");
  std::vector<std::string> lines;
  // Blanking comes before sorting. Otherwise the times, which differ from run to run, would take
  // part in the order of the lines.
  std::istringstream stream(std::regex_replace(
      std::regex_replace(text, kTime, R"("time":"<time>")"), kDuration, R"("durationMs":"<ms>")"));
  // getline drops the line end and each line gets one back, so a last line without a newline
  // compares equal to one with it.
  for (std::string line; std::getline(stream, line);) lines.push_back(line + "\n");
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

TEST(ZylhostRun, GoldenScripts) {
  struct Case {
    const char* name;
    const char* options;
    int exit_status;
  };
  const Case cases[] = {
      {"cron", "--trace", 0},                     // a job's first call, its name taken, stopped
      {"fanout", "--pool workers=3 --trace", 0},  // round robin, errors, events, no answer
      {"stop", "--pool w=1 --trace", 0},          // stopped nodes refuse calls and selections
      {"bad_line", "", 2},                        // the script ends at its bad line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = kGoldenDir + "run_" + c.name;
    const zyltest::ProgramOutcome by_path =
        Zylhost(std::string(c.options) + " run " + base + ".jsonl");
    EXPECT_EQ(by_path.exit_status, c.exit_status);
    EXPECT_EQ(by_path.out, ReadFile(base + ".out"));
    // Only the actual output is normalised here. The .err file must therefore be stored already
    // blanked and sorted, with "durationMs":"<ms>" in place of a number.
    EXPECT_EQ(Normalised(by_path.err), ReadFile(base + ".err"));
    // The same script through standard input must give the same answer lines. The trace is not
    // compared again.
    const zyltest::ProgramOutcome by_stdin =
        Zylhost(std::string(c.options) + " run -", base + ".jsonl");
    EXPECT_EQ(by_stdin.out, by_path.out);
  }
}

TEST(ZylhostRun, RefusesABadLineWithItsNumber) {
  const std::string script = TempPath("zylhost_bad.jsonl");
  // In order: not JSON, not an object, a call that is no string, an unknown function, a version
  // the function lacks, an unknown key, args that are no object, an unknown node, a negative
  // sleep, two actions in one line, and no action.
  for (const char* bad :
       {"not json", "[1]", R"({"call":1})", R"({"call":"zylNoSuchFunction"})",
        R"({"call":"zylEchoParameters","version":1})", R"({"call":"zylGetValue","arg":{}})",
        R"({"call":"zylGetValue","args":[]})", R"({"call":"zylGetValue","node":"nowhere"})",
        R"({"sleep":-1})", R"({"sleep":10,"call":"zylGetValue"})", R"({})"}) {
    SCOPED_TRACE(bad);
    // The temporary stream closes at the end of the statement, so the script is complete before
    // the program starts. Opening it again truncates the previous case.
    std::ofstream(script) << "\n"
                          << R"({"call":"zylGetValue"})"
                          << "\n"
                          << bad << "\n";
    const zyltest::ProgramOutcome outcome = Zylhost("run " + script);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);
    EXPECT_EQ(outcome.err.rfind("zylhost: line 3: ", 0), 0u) << outcome.err;
  }
  EXPECT_EQ(Zylhost("run /nonexistent/script.jsonl").exit_status, 2);
  std::remove(script.c_str());
}

TEST(ZylhostRun, TimeoutEndsTheWaitForAnAnswerAsNone) {
  const std::string script = TempPath("zylhost_sleep.jsonl");
  std::ofstream(script) << R"({"call":"zylSleep","args":{"waitingTime":600000}})"
                        << "\n";
  // The call sleeps for ten minutes, so only the limit of 100 ms can end the wait this early.
  const zyltest::ProgramOutcome run = Zylhost("--timeout 100 run " + script);
  std::remove(script.c_str());
  // In a script a missing answer is just another result line and the status stays 0, while the
  // single call below turns the same "none" into exit status 3.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.out.find(R"("answer":"none")"), std::string::npos) << run.out;

  const zyltest::ProgramOutcome call =
      Zylhost(R"(call zylSleep '{"waitingTime":600000}' --timeout 100)");
  EXPECT_EQ(call.exit_status, 3);
  EXPECT_NE(call.out.find(R"("answer":"none")"), std::string::npos) << call.out;

  // 0 is no limit, not a wait of no time.
  const zyltest::ProgramOutcome unlimited =
      Zylhost(R"(--timeout 0 call zylSleep '{"waitingTime":200}')");
  EXPECT_EQ(unlimited.exit_status, 0);
  EXPECT_NE(unlimited.out.find(R"("answer":"success")"), std::string::npos) << unlimited.out;
}

TEST(ZylhostRun, KeepsStandardOutputForAnswerLines) {
  const std::string script = TempPath("zylhost_display.jsonl");
  std::ofstream(script)
      << R"({"call":"zylApplyForEach","args":{"function":"zylDisplayOnCout","version":1,"pool":"w","inputs":[{"textToDisplay":"a"},{"textToDisplay":"b"}]}})"
      << "\n"
      << R"({"call":"zylDisplayOnCout","args":{"textToDisplay":"c"}})"
      << "\n";
  // Without --trace, standard error holds nothing but the text the functions print, which lets the
  // last check compare it whole.
  const zyltest::ProgramOutcome outcome = Zylhost("--pool w=2 run " + script);
  std::remove(script.c_str());
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(
      outcome.out,
      R"({"function":"zylApplyForEach","version":1,"node":"main","answer":"success","record":{"successes":[{},{}]},"status":0,"events":[]})"
      "\n"
      R"({"function":"zylDisplayOnCout","version":1,"node":"main","answer":"success","record":{},"status":0,"events":[]})"
      "\n");
  // There are no times to blank here. The sorting matters, since "a" and "b" may come from two
  // nodes of the pool in either order.
  EXPECT_EQ(Normalised(outcome.err), "a\nb\nc\n");
}

TEST(ZylhostCall, WaitsForTheAnswerOfAFanOutAfterOnCallReturned) {
  const zyltest::ProgramOutcome outcome = Zylhost(
      R"(--pool workers=4 call zylApplyForEach '{"function":"zylFibonacci","pool":"workers","version":1,"timeout":1000,"inputs":[{"nbElem":5,"nbRun":1},{"nbElem":5,"nbRun":1}]}')");
  EXPECT_EQ(outcome.exit_status, 0);
  // Both elements have the same input, so the expected line holds whichever finishes first. Unlike
  // a line of run, a line of call has no "node".
  EXPECT_EQ(
      outcome.out,
      R"({"function":"zylApplyForEach","version":1,"answer":"success","record":{"successes":[{"result":[0,1,1,2,3]},{"result":[0,1,1,2,3]}]},"status":0,"events":[]})"
      "\n");
}

}  // namespace
