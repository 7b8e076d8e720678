// Resolving, starting and waiting for calls.
#include "host/zylhost/call_runner.h"

#include <unistd.h>

#include "host/zylhost/call_recorder.h"
#include "host/zylhost/function_table.h"
#include "host/zylhost/trace.h"

namespace zylhost {

namespace {

std::string DefaultModulePath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "libZYLUtilities.so";
  std::string executable(path, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/')) + "/../lib/libZYLUtilities.so";
}

}  // namespace

std::optional<int> ResolveVersion(const std::string& function, std::optional<int> version) {
  std::optional<int> found;
  for (const zylruntime::FunctionName& known : ModuleFunctions()) {
    if (known.name == function && (!version || *version == known.version)) found = known.version;
  }
  return found;
}

std::string NoSuchFunction(const std::string& function, std::optional<int> version) {
  return "the module has no function \"" + function + "\"" +
         (version ? " in version " + std::to_string(*version) : "");
}

std::unique_ptr<zylruntime::Network> StartNetwork(const CommandLine& line, std::string* error) {
  std::unique_ptr<zylruntime::Network> network =
      zylruntime::Network::Create(line.module_path.empty() ? DefaultModulePath() : line.module_path,
                                  "ZYLUtilities", ModuleFunctions(), error);
  if (!network) return nullptr;
  if (line.trace) network->SetTraceHook(TraceToStandardError());
  network->AddNode("main", "main");
  for (const PoolOption& pool : line.pools) {
    for (int i = 1; i <= pool.count; ++i) {
      network->AddNode(pool.name + "-" + std::to_string(i), pool.name);
    }
  }
  return network;
}

CallOutcome RunCall(zylruntime::Network& network, const std::string& node,
                    const std::string& function, int version, const ZYL::Parameters& inputs,
                    int timeout_ms) {
  auto recorder = std::make_shared<CallRecorder>();
  CallOutcome outcome{function, version, std::nullopt, std::nullopt, 0, {}};
  std::future<long> status = network.Start(node, function, version, inputs, recorder);
  // The time-out runs from the start: OnCall itself may be what takes long.
  const bool ended = recorder->Wait(timeout_ms);
  if (!ended) recorder->Interrupt();
  outcome.status = status.get();
  // An answer that comes after the time-out, to the interruption, is too late.
  if (ended) outcome.answer = recorder->TakeAnswer();
  outcome.events = recorder->TakeEvents();
  return outcome;
}

}  // namespace zylhost
