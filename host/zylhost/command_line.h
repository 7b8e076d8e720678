// The zylhost command line, parsed into what to do, and its help texts, both
// from one table of commands and options. Parsing never exits or prints: a
// refused command line comes back with its reason.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/common/remote_command_line.h"

namespace zylhost {

struct PoolOption {
  std::string name;
  int count = 0;
};

struct CommandLine {
  enum class Command { kCall, kRun, kList, kDescribe, kServe, kStatus, kHelp, kVersion };
  Command command = Command::kList;
  std::string help_topic;   // kHelp: a command's name, or empty for zylhost's
  std::string module_path;  // empty: next to zylhost, in ../lib
  std::vector<PoolOption> pools;
  bool trace = false;
  bool strict = false;       // a fan-out with elements not answered success exits 1
  bool progress = true;      // a progress line for fan-outs, on a terminal only
  std::string trace_file;    // empty: none
  int timeout_ms = -1;       // -1: wait as long as it takes (--timeout 0)
  RemoteCommandLine remote;  // --nats and its options

  // serve
  bool log_json = false;        // --log-format json
  std::string metrics_address;  // --metrics HOST:PORT; empty: no metrics endpoint

  // call and describe
  std::string node = "main";  // call: "host/node" for a node of another host
  std::string function;
  std::optional<int> version;
  std::string args = "{}";  // call: a JSON text, "@FILE" or "-"

  // run
  std::string script = "-";  // a path or "-"

  // status
  bool json = false;  // one JSON line instead of the table
};

// The parsed command line, or std::nullopt with `error` set. Options may
// stand before or after the command; "--" ends them. -h/--help anywhere asks
// for the help of the command given (or of zylhost), whatever else is wrong.
// A command that takes --nats takes NATS_URL from `environment` without it.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                            std::string* error,
                                            const Environment& environment = ProcessEnvironment());

// The help text of `command` ("call", "run", ...), or of zylhost as a whole
// for anything else; it ends with a newline.
std::string HelpText(const std::string& command);

// What follows a usage error's one line.
extern const char kHelpHint[];

}  // namespace zylhost
