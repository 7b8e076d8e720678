// Resolving, starting and waiting for calls.
#include "host/zylhost/call_runner.h"

#include <unistd.h>

#include <chrono>

#include "host/zylhost/call_recorder.h"
#include "host/zylhost/exit_status.h"
#include "host/zylhost/interruption.h"
#include "host/zylhost/messages.h"
#include "host/zylhost/suggestion.h"
#include "host/zylhost/trace.h"
#include "host/zylhost/trace_file.h"
#include "module/function_table.h"
#include "zylruntime/function_names.h"
#include "zylruntime/spin_wait.h"

namespace zylhost {

namespace {

// Installed, the module is in the library directory (multiarch on Debian);
// in the build tree, in ../lib.
#ifndef ZYL_LIBDIR_FROM_BINDIR
#define ZYL_LIBDIR_FROM_BINDIR "../lib"
#endif

std::string DefaultModulePath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "libZYLUtilities.so";
  std::string executable(path, static_cast<std::size_t>(length));
  const std::string directory = executable.substr(0, executable.rfind('/'));
  std::string installed = directory + "/" ZYL_LIBDIR_FROM_BINDIR "/libZYLUtilities.so";
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return directory + "/../lib/libZYLUtilities.so";
}

}  // namespace

std::string ModulePath(const CommandLine& line) {
  return line.module_path.empty() ? DefaultModulePath() : line.module_path;
}

std::optional<int> ResolveVersion(const std::string& function, std::optional<int> version) {
  std::optional<int> found;
  for (const zylmodule::FunctionRow& known : zylmodule::kFunctionTable) {
    if (known.name == function && (!version || *version == known.version)) found = known.version;
  }
  return found;
}

std::string NoSuchFunction(const std::string& function, std::optional<int> version) {
  std::vector<std::string> names;
  std::string versions;  // of `function`, when the module has it
  for (const zylmodule::FunctionRow& candidate : zylmodule::kFunctionTable) {
    names.emplace_back(candidate.name);
    if (candidate.name == function)
      versions += (versions.empty() ? "" : ", ") + std::to_string(candidate.version);
  }
  const std::string text = "the module has no function " + Quote(function) +
                           (version ? " in version " + std::to_string(*version) : "");
  if (!versions.empty()) return text + "; it has version " + versions;
  return text + DidYouMean(NearestNames(function, names));
}

std::unique_ptr<zylruntime::Network> StartNetwork(
    const CommandLine& line, std::string* error, TraceFile* trace_file,
    const zylruntime::TraceHook& progress, std::shared_ptr<zylruntime::RemoteEvents> events) {
  std::vector<zylruntime::FunctionName> functions =
      zylruntime::FunctionNames(zylmodule::kFunctionTable);
  std::unique_ptr<zylruntime::Network> network;
  if (line.remote.urls.empty()) {
    network = zylruntime::Network::Create(ModulePath(line), zylmodule::kModuleName,
                                          std::move(functions), error);
  } else {
    zylruntime::RemoteOptions options =
        ToRemoteOptions(line.remote, line.command == CommandLine::Command::kServe);
    options.events = std::move(events);
    network = zylruntime::Network::Create(ModulePath(line), zylmodule::kModuleName,
                                          std::move(functions), options, error);
  }
  if (!network) return nullptr;
  zylruntime::TraceHook lines = line.trace ? TraceToStandardError() : nullptr;
  if (lines || trace_file != nullptr || progress) {
    network->SetTraceHook([lines, trace_file, progress](const zylruntime::CallTrace& call) {
      if (lines) lines(call);
      if (trace_file != nullptr) trace_file->Add(call);
      if (progress) progress(call);
    });
  }
  // A node the module cannot make (its CPD_ or a factory threw) fails the
  // start as a module that does not load does; a name the network refuses
  // sets no error and leaves the others running.
  error->clear();
  if (!network->AddNode("main", "main", error) && !error->empty()) return nullptr;
  for (const PoolOption& pool : line.pools) {
    for (int i = 1; i <= pool.count; ++i) {
      if (!network->AddNode(pool.name + "-" + std::to_string(i), pool.name, error) &&
          !error->empty())
        return nullptr;
    }
  }
  return network;
}

std::string StartFailure(const CommandLine& line, const std::string& error) {
  return (line.remote.urls.empty() ? "cannot load the module: " : "cannot start the network: ") +
         error;
}

int StartFailureStatus(const std::string& error) {
  return zylruntime::IsNoServerReached(error) ? kNoServerStatus : kUnusable;
}

bool WaitForNode(zylruntime::Network& network, const std::string& node) {
  // The network heard every live host within its first beat; this covers a
  // busy server.
  constexpr int kDiscoveryMs = 1000;
  return network.NodeStatus(node) != 0 ||
         (node.find('/') != std::string::npos && network.WaitForRemoteNode(node, kDiscoveryMs));
}

std::string NoNodeText(const zylruntime::Network& network, const std::string& node) {
  const std::string why = network.WhyUnknown(node);
  return "no node " + Quote(node) + (why.empty() ? "" : ": " + why);
}

CallOutcome RunCall(zylruntime::Network& network, const std::string& node,
                    const std::string& function, int version, const ZYL::Parameters& inputs,
                    int timeout_ms, Interruption* interruption) {
  auto recorder = std::make_shared<CallRecorder>();
  CallOutcome outcome{function, version, std::nullopt, std::nullopt, std::nullopt, {}};
  if (interruption != nullptr) interruption->Watch(recorder);
  std::future<long> status = network.Start(node, function, version, inputs, recorder);
  // Most calls end within microseconds: a short spin saves parking.
  zylruntime::SpinUntil(
      [&status] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // The time-out runs from the start: OnCall itself may be what takes long.
  const bool ended = recorder->Wait(timeout_ms);
  if (!ended) recorder->Interrupt();
  const bool signalled = interruption != nullptr && interruption->signal() != 0;
  if (interruption != nullptr) interruption->Watch(nullptr);
  if (!signalled || status.wait_for(Interruption::kCallGrace) == std::future_status::ready)
    outcome.status = status.get();
  // An answer that comes after the time-out, to the interruption, is too late.
  if (ended) outcome.answer = recorder->TakeAnswer();
  outcome.events = recorder->TakeEvents();
  return outcome;
}

}  // namespace zylhost
