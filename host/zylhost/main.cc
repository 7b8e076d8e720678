// zylhost: loads the function module into an in-process node network and
// calls its functions from the command line or from a script.
#include <fstream>
#include <iostream>
#include <iterator>

#include "host/zylhost/answer_line.h"
#include "host/zylhost/call_runner.h"
#include "host/zylhost/command_line.h"
#include "host/zylhost/function_table.h"
#include "host/zylhost/script_runner.h"
#include "zylruntime/network.h"

namespace zylhost {
namespace {

// Turns one command line into a listing, a single function call or a script run, and returns the
// exit status. Call and Run check what they can of their input first, start the network next, and
// shut it down before returning. Refusals go to standard error through Refuse and share one
// status, while answers go to standard output.
constexpr int kUsageError = 2;

int Refuse(const std::string& message) {
  std::cerr << "zylhost: " << message << "\n";
  return kUsageError;
}

// The ARGS text: given inline, read from a file (@FILE) or from stdin (-).
bool ReadArgs(const std::string& args, std::string* text, std::string* error) {
  if (args == "-") {
    // Reads to end of input, so a call with "-" waits until standard input closes.
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  if (!args.empty() && args[0] == '@') {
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
  for (const zylruntime::FunctionName& function : ModuleFunctions())
    std::cout << function.name << ' ' << function.version << '\n';
  return 0;
}

int Call(const CommandLine& line) {
  // The version is settled before ARGS is read, so an unknown function is refused without
  // consuming standard input.
  const std::optional<int> version = ResolveVersion(line.function, line.version);
  if (!version) {
    return Refuse(NoSuchFunction(line.function, line.version));
  }
  std::string text;
  std::string error;
  if (!ReadArgs(line.args, &text, &error)) return Refuse(error);
  ZYL::Parameters inputs;
  // Parsing comes before StartNetwork, so malformed ARGS never cost a module load.
  if (!inputs.ImportFromUtf8(text, &error)) return Refuse("ARGS is not a JSON object: " + error);

  std::unique_ptr<zylruntime::Network> network = StartNetwork(line, &error);
  if (!network) return Refuse("cannot load the module: " + error);
  const CallOutcome outcome =
      RunCall(*network, "main", line.function, *version, inputs, line.timeout_ms);
  // The outcome is already held here, so the answer line is printed only after the network has
  // stopped.
  network->Shutdown();
  std::cout << FormatAnswerLine(outcome) << std::endl;
  return ExitStatusOf(outcome);
}

int Run(const CommandLine& line) {
  std::ifstream file;
  // For "-" the file stays unopened and RunScript reads std::cin instead.
  if (line.script != "-") {
    file.open(line.script);
    if (!file) return Refuse("cannot read script \"" + line.script + "\"");
  }
  std::string error;
  std::unique_ptr<zylruntime::Network> network = StartNetwork(line, &error);
  if (!network) return Refuse("cannot load the module: " + error);
  const int status = RunScript(line.script == "-" ? std::cin : file, *network, line.timeout_ms,
                               std::cout, std::cerr);
  // Shutdown comes after RunScript returns, because the script uses the network by reference.
  network->Shutdown();
  return status;
}

}  // namespace
}  // namespace zylhost

int main(int argc, char** argv) {
  std::string error;
  // Starts at argv + 1 to leave out the program name.
  const auto line =
      zylhost::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!line) {
    std::cerr << "zylhost: " << error << "\n" << zylhost::kUsage;
    return zylhost::kUsageError;
  }
  switch (line->command) {
    case zylhost::CommandLine::Command::kList:
      return zylhost::List();
    case zylhost::CommandLine::Command::kCall:
      return zylhost::Call(*line);
    case zylhost::CommandLine::Command::kRun:
      return zylhost::Run(*line);
  }
  // Reached only if the command matches none of the cases above.
  return zylhost::kUsageError;
}
