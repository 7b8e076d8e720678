// The README's examples as a newcomer runs them: every build/bin/zylhost line
// of its sh blocks, from the repository's top, exits as the README says (0, or
// the N of a trailing "# ... exit N"); its C++ example is the install test's
// consumer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Example {
  int line_number;
  std::string command;
  int exit_status;
};

// The zylhost lines of the README's sh blocks.
std::vector<Example> ZylhostExamples(const std::string& readme) {
  static const std::regex kExitMarker(R"(#[^'"]*\bexit ([0-9]+)\s*$)");
  std::vector<Example> examples;
  std::istringstream lines(readme);
  std::string line;
  bool in_sh = false;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.rfind("```", 0) == 0) {
      in_sh = !in_sh && line == "```sh";
      continue;
    }
    if (!in_sh || line.find("build/bin/zylhost ") == std::string::npos) continue;
    std::smatch marker;
    const int status = std::regex_search(line, marker, kExitMarker) ? std::stoi(marker[1]) : 0;
    examples.push_back({number, line, status});
  }
  return examples;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Outcome {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs `command` with sh in `directory`, bounded in time.
Outcome RunShell(const std::string& command, const std::string& directory) {
  const std::string base = testing::TempDir() + "/readme_example_" + std::to_string(getpid());
  std::ofstream(base + ".sh") << command << "\n";
  const std::string shell = "cd '" + directory + "' && timeout 60 sh '" + base + ".sh' >'" + base +
                            ".out' 2>'" + base + ".err' </dev/null";
  const int status = std::system(shell.c_str());
  Outcome outcome;
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadFile(base + ".out");
  outcome.err = ReadFile(base + ".err");
  for (const char* suffix : {".sh", ".out", ".err"}) std::remove((base + suffix).c_str());
  return outcome;
}

TEST(ReadmeExamples, EveryZylhostLineExitsAsTheReadmeSays) {
  const std::string readme = ReadFile(std::string(ZYL_SOURCE_DIR) + "/README.md");
  const std::vector<Example> examples = ZylhostExamples(readme);
  ASSERT_GE(examples.size(), 35u);  // at least one per function
  // The HTTP example's local server, on a port of the test's own.
  zyltest::HttpTestServer server({{"/", {200, "hello from a local server\n", ""}}});
  const std::string server_address = server.Url("").substr(std::string("http://").size());
  for (const Example& example : examples) {
    SCOPED_TRACE("README.md:" + std::to_string(example.line_number) + ": " + example.command);
    // The build under test stands in for build/.
    std::string command = ReplaceAll(example.command, "build/bin/", std::string(ZYL_BIN_DIR) + "/");
    command = ReplaceAll(command, "127.0.0.1:8080", server_address);
    const Outcome outcome = RunShell(command, ZYL_SOURCE_DIR);
    EXPECT_EQ(outcome.exit_status, example.exit_status) << outcome.err;
    EXPECT_FALSE(outcome.out.empty()) << outcome.err;
  }
}

TEST(ReadmeExamples, TheCppExampleIsTheInstallTestsConsumer) {
  const std::string readme = ReadFile(std::string(ZYL_SOURCE_DIR) + "/README.md");
  const std::string consumer = std::string(ZYL_SOURCE_DIR) + "/tests/install/consumer/";
  const std::map<std::string, std::string> blocks = {{"cpp", "consumer.cc"},
                                                     {"cmake", "CMakeLists.txt"}};
  for (const auto& [language, file] : blocks) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(consumer + file);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(readme.find("```" + language + "\n" + text + "```\n"), std::string::npos)
        << "README.md does not show " << file << " as it is";
  }
}

}  // namespace
