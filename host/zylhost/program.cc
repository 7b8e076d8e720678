// zylhost: loads the function module into an in-process node network and
// calls its functions from the command line or from a script. The program
// itself, which its launcher (launcher.cc) loads.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/zylhost/allocator.h"
#include "host/zylhost/answer_line.h"
#include "host/zylhost/answer_output.h"
#include "host/zylhost/call_runner.h"
#include "host/zylhost/command_line.h"
#include "host/zylhost/describe.h"
#include "host/zylhost/exit_status.h"
#include "host/zylhost/fanout_summary.h"
#include "host/zylhost/input_check.h"
#include "host/zylhost/input_files.h"
#include "host/zylhost/interruption.h"
#include "host/zylhost/messages.h"
#include "host/zylhost/progress.h"
#include "host/zylhost/script_runner.h"
#include "host/zylhost/serve_library.h"
#include "host/zylhost/status.h"
#include "host/zylhost/trace_file.h"
#include "module/function_table.h"
#include "zylruntime/function_names.h"
#include "zylruntime/network.h"

namespace zylhost {
namespace {

int Refuse(const std::string& message) {
  std::cerr << "zylhost: " << message << std::endl;
  return kUnusable;
}

// A network that did not start: 69 when no NATS server was reached.
int RefuseStart(const CommandLine& line, const std::string& error) {
  Refuse(StartFailure(line, error));
  return StartFailureStatus(error);
}

// Text for standard output by commands that print no answer line.
int Print(const std::string& text) {
  std::string error;
  if (WriteAll(STDOUT_FILENO, text, &error)) return kDone;
  std::cerr << "zylhost: " << error << std::endl;
  return kOutputFailed;
}

// The record a call's ARGS stand for; the reason, where it can say, when
// there is none.
std::optional<ZYL::Parameters> ReadArgs(const std::string& args, std::string* error) {
  std::string text = args;
  std::string source = "ARGS";
  if (args == "-" || (!args.empty() && args[0] == '@')) {
    const std::string path = args == "-" ? args : args.substr(1);
    if (!ReadWholeFile(path, &text, error)) return std::nullopt;
    source = SourceName(path);
  }
  ZYL::Parameters inputs;
  std::string reason;
  if (inputs.ImportFromUtf8(text, &reason)) return inputs;
  *error = source + ": " + reason;  // the importer says why and where
  return std::nullopt;
}

// The trace file of --trace-file, opened; null without it, or with `error`
// set when it cannot be written.
std::unique_ptr<TraceFile> OpenTraceFile(const CommandLine& line, std::string* error) {
  if (line.trace_file.empty()) return nullptr;
  return TraceFile::Create(line.trace_file, error);
}

// The status to exit with once the network has shut down: the trace file's
// failure overrides `status`, a signal overrides both.
int Finish(int status, TraceFile* trace_file, const Interruption& interruption) {
  std::string error;
  if (trace_file != nullptr && !trace_file->Close(&error)) {
    std::cerr << "zylhost: " << error << std::endl;
    status = kOutputFailed;
  }
  return interruption.signal() != 0 ? interruption.ExitStatus() : status;
}

// With --trace on NATS, what the network across hosts counted once the calls
// ended: nothing may still be pending then.
void TraceRemoteStats(const CommandLine& line, const zylruntime::Network& network) {
  if (line.trace && !line.remote.urls.empty())
    std::cerr << RemoteStatsLine(network.GetRemoteStats()) << std::endl;
}

int List(const CommandLine& line) {
  // The functions are the table's, but only a module that loads has them.
  std::string error;
  if (!zylruntime::Network::Create(ModulePath(line), "ZYLUtilities",
                                   zylruntime::FunctionNames(zylmodule::kFunctionTable), &error))
    return Refuse("cannot load the module: " + error);
  std::string text;
  for (const zylruntime::FunctionName& function :
       zylruntime::FunctionNames(zylmodule::kFunctionTable))
    text += function.name + " " + std::to_string(function.version) + "\n";
  return Print(text);
}

int Describe(const CommandLine& line) {
  const std::optional<int> version = ResolveVersion(line.function, line.version);
  if (!version) return Refuse(NoSuchFunction(line.function, line.version));
  return Print(DescribeFunction(line.function, *version));
}

// The elements of a fan-out's inputs.
std::size_t ElementCount(const ZYL::Parameters& inputs) {
  std::vector<ZYL::Parameters> elements;
  inputs.ReadParametersArray("inputs", VelUnicodeString(ZYL::Parameters::kElementType), elements);
  return elements.size();
}

int Call(const CommandLine& line) {
  const std::optional<int> version = ResolveVersion(line.function, line.version);
  if (!version) return Refuse(NoSuchFunction(line.function, line.version));
  std::string error;
  const std::optional<ZYL::Parameters> inputs = ReadArgs(line.args, &error);
  if (!inputs) return Refuse(error);
  for (const std::string& warning : IgnoredInputs(line.function, *inputs))
    std::cerr << "zylhost: " << warning << std::endl;
  // Before any file is opened or thread started. Standard input is read
  // already: a second start would not see it.
  if (line.function == "zylApplyForEach" && line.args != "-" &&
      WorthAScalingAllocator(ElementCount(*inputs)))
    StartOnScalingAllocator();
  const std::unique_ptr<TraceFile> trace_file = OpenTraceFile(line, &error);
  if (!trace_file && !error.empty()) return Refuse(error);

  // The progress line counts the element calls as the trace sees them; it
  // stays off when the trace lines share standard error.
  Progress progress(STDERR_FILENO, line.progress && !line.trace &&
                                       line.function == "zylApplyForEach" &&
                                       line.node.find('/') == std::string::npos);
  std::string element_function;
  inputs->ReadString("function", element_function);

  AnswerOutput output;
  Interruption interruption(output.lock());
  std::unique_ptr<zylruntime::Network> network =
      StartNetwork(line, &error, trace_file.get(),
                   progress.active() ? progress.Hook(line.node, element_function) : nullptr);
  if (!network) return RefuseStart(line, error);
  if (!WaitForNode(*network, line.node)) return Refuse(NoNodeText(*network, line.node));
  if (progress.active()) {
    std::vector<ZYL::Parameters> elements;
    inputs->ReadParametersArray("inputs", VelUnicodeString(ZYL::Parameters::kElementType),
                                elements);
    progress.Begin(elements.size());
  }
  const CallOutcome outcome = RunCall(*network, line.node, line.function, *version, *inputs,
                                      line.timeout_ms, &interruption);
  progress.End();
  // Written before the shutdown, which a signal may cut short.
  int status = ExitStatusOf(outcome);
  if (!WriteAnswerLine(outcome, output)) {
    std::cerr << "zylhost: " << output.error() << std::endl;
    status = kOutputFailed;
  }
  if (const std::optional<std::string> summary =
          FanoutSummary(line.function, *inputs, outcome.answer)) {
    std::cerr << "zylhost: " << *summary << std::endl;
    if (line.strict && status == kDone) status = kErrorAnswer;
  }
  TraceRemoteStats(line, *network);
  network->Shutdown();
  return Finish(status, trace_file.get(), interruption);
}

int Run(const CommandLine& line) {
  LineReader script;
  std::string error;
  if (!script.Open(line.script, &error)) return Refuse(error);
  const std::unique_ptr<TraceFile> trace_file = OpenTraceFile(line, &error);
  if (!trace_file && !error.empty()) return Refuse(error);

  AnswerOutput output;
  Interruption interruption(output.lock());
  std::unique_ptr<zylruntime::Network> network = StartNetwork(line, &error, trace_file.get());
  if (!network) return RefuseStart(line, error);
  const int status = RunScript(script, *network, line.timeout_ms, output, &interruption);
  TraceRemoteStats(line, *network);
  network->Shutdown();
  return Finish(status, trace_file.get(), interruption);
}

int Main(const std::vector<std::string>& arguments) {
  std::string error;
  const std::optional<CommandLine> line = ParseCommandLine(arguments, &error);
  if (!line) {
    std::cerr << "zylhost: " << error << "\n" << kHelpHint << std::endl;
    return kUnusable;
  }
  switch (line->command) {
    case CommandLine::Command::kHelp:
      return Print(HelpText(line->help_topic));
    case CommandLine::Command::kVersion:
      return Print("zylhost " ZYL_VERSION "\n");
    case CommandLine::Command::kList:
      return List(*line);
    case CommandLine::Command::kDescribe:
      return Describe(*line);
    case CommandLine::Command::kCall:
      return Call(*line);
    case CommandLine::Command::kRun:
      return Run(*line);
    case CommandLine::Command::kServe:
      StartOnScalingAllocator();
      return ServeFromLibrary(*line);
    case CommandLine::Command::kStatus:
      return Status(*line);
  }
  return kUnusable;
}

}  // namespace
}  // namespace zylhost

extern "C" int ZylhostMain(int argc, char** argv) {
  zylhost::KeepArguments(argv);
  return zylhost::Main(std::vector<std::string>(argv + 1, argv + argc));
}
