// Any argument vector given to the zylhost command-line parser: a parsed
// command or a reason, never a crash; a request for help gets its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/zylhost/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NUL bytes separate the arguments, as in a real argv.
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::string error;
  const auto line = zylhost::ParseCommandLine(arguments, &error);
  if (!line && error.empty()) std::abort();
  if (line && line->command == zylhost::CommandLine::Command::kHelp &&
      zylhost::HelpText(line->help_topic).rfind("usage: zylhost ", 0) != 0)
    std::abort();
  if (line && line->timeout_ms == 0) std::abort();  // 0 means no limit, which is -1
  return 0;
}
