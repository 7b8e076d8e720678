// zylhost: loads the function module into an in-process node network and
// calls its functions from the command line.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "host/answer_line.h"
#include "host/call_recorder.h"
#include "host/command_line.h"
#include "host/function_table.h"
#include "zylplatform/network.h"

namespace zylhost {
namespace {

// Runs one command per process: it lists the module's functions or calls one of them and prints
// the outcome as a line. For a call, main passes the parsed line to Call, which picks the version,
// reads and parses ARGS, loads the module, invokes the function on a single node and waits for the
// recorder. Whatever stops it before the invocation goes through Refuse and ends with this status;
// after that, the outcome decides the exit status.
constexpr int kUsageError = 2;

int Refuse(const std::string& message) {
  std::cerr << "zylhost: " << message << "\n";
  return kUsageError;
}

std::string DefaultModulePath() {
  char path[4096];
  // readlink adds no terminating zero, so the string below is built from the length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "libZYLUtilities.so";
  std::string executable(path, static_cast<std::size_t>(length));
  // The library is sought relative to the program: /opt/bin/zylhost gives
  // /opt/bin/../lib/libZYLUtilities.so.
  return executable.substr(0, executable.rfind('/')) + "/../lib/libZYLUtilities.so";
}

// The ARGS text: given inline, read from a file (@FILE) or from stdin (-).
bool ReadArgs(const std::string& args, std::string* text, std::string* error) {
  if (args == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  if (!args.empty() && args[0] == '@') {
    // The @ is cut off, and binary mode keeps the bytes as they are.
    std::ifstream file(args.substr(1), std::ios::binary);
    if (!file) {
      *error = "cannot read ARGS file \"" + args.substr(1) + "\"";
      return false;
    }
    text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
  }
  *text = args;
  return true;
}

int List() {
  for (const zylplatform::FunctionName& function : ModuleFunctions())
    std::cout << function.name << ' ' << function.version << '\n';
  return 0;
}

int Call(const CommandLine& line) {
  int version = 0;
  bool known = false;
  for (const zylplatform::FunctionName& function : ModuleFunctions()) {
    // Without a requested version each row of that name matches and the last one wins: rows 1 and
    // 2 in that order give 2.
    if (function.name == line.function && (!line.version || *line.version == function.version)) {
      version = function.version;
      known = true;
    }
  }
  if (!known) {
    return Refuse("the module has no function \"" + line.function + "\"" +
                  (line.version ? " in version " + std::to_string(*line.version) : ""));
  }
  std::string text;
  std::string error;
  if (!ReadArgs(line.args, &text, &error)) return Refuse(error);
  ZYL::Parameters inputs;
  // Done before the module is loaded, so bad input is refused without starting a network.
  if (!inputs.ImportFromUtf8(text, &error)) return Refuse("ARGS is not a JSON object: " + error);

  std::unique_ptr<zylplatform::Network> network = zylplatform::Network::Create(
      line.module_path.empty() ? DefaultModulePath() : line.module_path, "ZYLUtilities",
      ModuleFunctions(), &error);
  if (!network) return Refuse("cannot load the module: " + error);
  network->AddNode("main", "main");

  auto recorder = std::make_shared<CallRecorder>();
  CallOutcome outcome{line.function, version, std::nullopt, std::nullopt, 0, {}};
  outcome.status = network->Invoke("main", line.function, version, inputs, recorder);
  // The time-out counts from the return of Invoke, not from its start. When it passes, the call is
  // told to stop, and what the recorder holds by then is still reported.
  if (!recorder->Wait(line.timeout_ms)) recorder->Interrupt();
  outcome.answer = recorder->TakeAnswer();
  outcome.events = recorder->TakeEvents();
  network->Shutdown();
  std::cout << FormatAnswerLine(outcome) << std::endl;
  return ExitStatusOf(outcome);
}

}  // namespace
}  // namespace zylhost

int main(int argc, char** argv) {
  std::string error;
  const auto line = zylhost::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!line) {
    std::cerr << "zylhost: " << error << "\n" << zylhost::kUsage;
    return zylhost::kUsageError;
  }
  switch (line->command) {
    case zylhost::CommandLine::Command::kList: return zylhost::List();
    case zylhost::CommandLine::Command::kCall: return zylhost::Call(*line);
    case zylhost::CommandLine::Command::kRun:
      std::cerr << "zylhost: run is not available yet\n";
      return zylhost::kUsageError;
  }
  return zylhost::kUsageError;
}
