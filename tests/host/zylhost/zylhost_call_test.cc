// zylhost call and list, through the real binary and the real loading path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct Outcome {
  int exit_status = -1;
  std::string out;
};

// Runs zylhost with `arguments` (shell words); stdout captured, stderr dropped.
Outcome Zylhost(const std::string& arguments, const std::string& stdin_text = "") {
  std::string command = std::string(ZYL_BIN_DIR) + "/zylhost " + arguments + " 2>/dev/null";
  if (!stdin_text.empty()) command = "printf '%s' '" + stdin_text + "' | " + command;
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, n);
  const int status = pclose(pipe);
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(ZylhostCall, PrintsOneAnswerLine) {
  struct Case {
    const char* arguments;
    int exit_status;
    const char* line;
  };
  const Case cases[] = {
      {R"(call zylStringSplit '{"string":"key=value","delimiter":"="}')", 0,
       R"({"function":"zylStringSplit","version":1,"answer":"success","record":{"before":"key","after":"value"},"status":0,"events":[]})"},
      {R"(call zylEchoParameters 2 '{"a":[1,2.5,null]}')", 0,
       R"({"function":"zylEchoParameters","version":2,"answer":"success","record":{"a":[1,2.5,null]},"status":0,"events":[]})"},
      {R"(call zylGetValue)", 0,
       R"({"function":"zylGetValue","version":1,"answer":"success","record":{"value":0},"status":0,"events":[]})"},
      {R"(call zylRandom '{"min":3,"max":3}')", 1,
       R"({"function":"zylRandom","version":1,"answer":"error","record":{"errorCode":1,"error":"minimum must lesser than maximum"},"status":-2147467259,"events":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = Zylhost(c.arguments);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_EQ(outcome.out, std::string(c.line) + "\n");
  }
}

TEST(ZylhostCall, ReadsArgsFromAFileOrStandardInput) {
  const std::string path =
      testing::TempDir() + "/zylhost_args_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << R"({"string1":"a","string2":"b"})";
  const char* expected =
      R"({"function":"zylStringConcat","version":1,"answer":"success","record":{"concat":"ab"},"status":0,"events":[]})"
      "\n";
  EXPECT_EQ(Zylhost("call zylStringConcat @" + path).out, expected);
  EXPECT_EQ(Zylhost("call zylStringConcat -", R"({"string1":"a","string2":"b"})").out, expected);
  std::remove(path.c_str());
}

TEST(ZylhostCall, RefusesWhatItCannotCall) {
  for (const char* arguments :
       {"call zylNoSuchFunction", "call zylEchoParameters 1", "call zylGetValue '[1]'",
        "call zylGetValue '{\"a\":'", "call zylGetValue @/nonexistent/file", "call",
        "--pool x call zylGetValue", "frobnicate"}) {
    SCOPED_TRACE(arguments);
    const Outcome outcome = Zylhost(arguments);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(ZylhostList, ListsEveryFunctionWithItsVersion) {
  std::string expected;
#define ZYL_FUNCTION(name, version, Class) expected += #name " " #version "\n";
#include "module/functions.def"
  const Outcome outcome = Zylhost("list");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out, expected);
}

}  // namespace
