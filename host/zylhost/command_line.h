// The zylhost command line, parsed into what to do. Parsing never exits or
// prints: a refused command line comes back with its reason.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zylhost {

struct PoolOption {
  std::string name;
  int count = 0;
};

struct CommandLine {
  enum class Command { kCall, kRun, kList };
  Command command = Command::kList;
  std::string module_path;  // empty: next to zylhost, in ../lib
  std::vector<PoolOption> pools;
  bool trace = false;
  int timeout_ms = -1;  // -1: wait for the answer as long as it takes

  // call
  std::string function;
  std::optional<int> version;
  std::string args = "{}";  // a JSON text, "@FILE" or "-"

  // run
  std::string script = "-";  // a path or "-"
};

// The parsed command line, or std::nullopt with `error` set.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                            std::string* error);

extern const char kUsage[];

}  // namespace zylhost
