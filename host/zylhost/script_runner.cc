// Reading and running script lines.
#include "host/zylhost/script_runner.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "host/zylhost/answer_line.h"
#include "host/zylhost/call_runner.h"
#include "host/zylhost/exit_status.h"
#include "host/zylhost/input_check.h"
#include "host/zylhost/interruption.h"
#include "host/zylhost/messages.h"

namespace zylhost {

namespace {

// Runs a script strictly in order: each line is read, parsed and carried out before the next is
// read. ParseLine turns the JSON text into a Line through ParseSleep or ParseCall, and RunScript
// then either sleeps or makes the call and writes its answer. The parsers share one convention:
// `error` must come in empty, and text in it means the line is refused. Since nothing is checked
// ahead, a bad line stops the script after the lines before it have already taken effect.
struct CallLine {
  std::string function;
  int version = 0;
  ZYL::Parameters args;
  std::string node = "main";
};

struct SleepLine {
  int milliseconds = 0;
};

using Line = std::variant<CallLine, SleepLine>;

bool IsBlank(const std::string& text) {
  // "\r" counts as blank so that an empty line of a file with CRLF endings is skipped too.
  return text.find_first_not_of(" \t\r") == std::string::npos;
}

std::optional<Line> ParseSleep(const ZYL::Parameters& record, std::string* error) {
  SleepLine sleep;
  // ParseLine has already found "sleep", so a count of one rules out any other key, "call"
  // included.
  if (record.GetPropertyCount() != 1) {
    *error = "a sleep line holds \"sleep\" only";
  } else if (record.ReadInt32("sleep", sleep.milliseconds) < 0 || sleep.milliseconds < 0) {
    *error = "\"sleep\" must be a number of milliseconds, 0 or more";
  }
  if (!error->empty()) return std::nullopt;
  return sleep;
}

std::optional<Line> ParseCall(const ZYL::Parameters& record, zylruntime::Network& network,
                              std::string* error) {
  CallLine call;
  // Stays empty when the line names no version, which ResolveVersion and NoSuchFunction can tell
  // from a given number.
  std::optional<int> version;
  if (record.HasProperty("version")) {
    int number = 0;
    if (record.ReadInt32("version", number) < 0) *error = "\"version\" must be an integer";
    version = number;
  }
  if (record.HasProperty("args") && record.ReadParameters("args", call.args) < 0)
    *error = "\"args\" must be a JSON object";
  if (record.HasProperty("node") && record.ReadString("node", call.node) < 0)
    *error = "\"node\" must be a node name";
  // Starts at 1 for "call", which ParseLine has found. A line with "call", "args" and a misspelt
  // "nodes" gives 2 known keys against 3 properties, and is refused rather than run on the default
  // node.
  std::size_t known = 1;
  for (const char* key : {"version", "args", "node"}) known += record.HasProperty(key) ? 1 : 0;
  if (error->empty() && known != record.GetPropertyCount())
    *error = "a call line holds only \"call\", \"version\", \"args\" and \"node\"";
  if (!error->empty()) return std::nullopt;

  // The result needs no test: ParseLine has read the same property successfully.
  record.ReadString("call", call.function);
  // The function is resolved before the node is waited for, so an unknown name is reported without
  // that wait.
  const std::optional<int> resolved = ResolveVersion(call.function, version);
  if (!resolved) {
    *error = NoSuchFunction(call.function, version);
  } else if (!WaitForNode(network, call.node)) {
    *error = NoNodeText(network, call.node);
  }
  if (!error->empty()) return std::nullopt;
  call.version = *resolved;
  return call;
}

// The line's meaning, or nothing with `error` saying what is wrong with it.
std::optional<Line> ParseLine(const std::string& text, zylruntime::Network& network,
                              std::string* error) {
  ZYL::Parameters record;
  std::string reason;
  std::string function;
  if (!record.ImportFromUtf8(text, &reason)) {
    *error = reason;
  } else if (record.HasProperty("sleep")) {
    return ParseSleep(record, error);
  } else if (record.ReadString("call", function) < 0) {
    *error = "a line holds \"call\" (a function name) or \"sleep\"";
  } else {
    return ParseCall(record, network, error);
  }
  return std::nullopt;
}

}  // namespace

int RunScript(LineReader& script, zylruntime::Network& network, int timeout_ms, AnswerOutput& out,
              Interruption* interruption) {
  const auto signalled = [interruption] {
    return interruption != nullptr && interruption->signal() != 0;
  };
  std::string text;
  // The signal is tested before Next, so no further line is read once one has arrived. The number
  // also grows for blank lines, so messages match the line's place in the script.
  for (int number = 1; !signalled() && script.Next(text); ++number) {
    if (IsBlank(text)) continue;
    const std::string where = "zylhost: line " + std::to_string(number) + ": ";
    std::string error;
    const std::optional<Line> line = ParseLine(text, network, &error);
    if (!line) {
      std::cerr << where << error << std::endl;
      return kUnusable;
    }
    if (const auto* sleep = std::get_if<SleepLine>(&*line)) {
      if (interruption != nullptr) {
        interruption->Sleep(sleep->milliseconds);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep->milliseconds));
      }
      continue;
    }
    const CallLine& call = std::get<CallLine>(*line);
    for (const std::string& warning : IgnoredInputs(call.function, call.args))
      std::cerr << where << warning << std::endl;
    CallOutcome outcome = RunCall(network, call.node, call.function, call.version, call.args,
                                  timeout_ms, interruption);
    outcome.node = call.node;
    // Only a failed write ends the script here. The outcome itself is not examined, so a call that
    // ends in an error is written like any other and the next line runs.
    if (!WriteAnswerLine(outcome, out)) {
      std::cerr << "zylhost: " << out.error() << std::endl;
      return kOutputFailed;
    }
  }
  // Tested first, so a signal decides the exit status even if reading failed as well. signalled()
  // is true only with a non-null interruption, which makes the dereference valid.
  if (signalled()) return interruption->ExitStatus();
  // Next returns false both at the end and on a failed read; the error text tells the two apart.
  if (!script.error().empty()) {
    std::cerr << "zylhost: " << script.error() << std::endl;
    return kUnusable;
  }
  return kDone;
}

}  // namespace zylhost
