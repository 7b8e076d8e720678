// Parsing the zylhost command line.
#include "host/zylhost/command_line.h"

#include <charconv>

namespace zylhost {

const char kUsage[] =
    "usage: zylhost [--module PATH] [--pool NAME=COUNT]... [--trace] [--timeout MS] "
    "call FUNCTION [VERSION] [ARGS]\n"
    "       zylhost [--module PATH] [--pool NAME=COUNT]... [--trace] run [SCRIPT | -]\n"
    "       zylhost list\n";

namespace {

std::optional<int> ParseInt(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value);
  if (status != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

bool IsPoolName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                            std::string* error) {
  CommandLine line;
  std::size_t i = 0;
  const auto fail = [&](std::string message) -> std::optional<CommandLine> {
    *error = std::move(message);
    return std::nullopt;
  };
  // The argument after an option, which it consumes.
  const auto next_value = [&]() -> std::optional<std::string> {
    if (i + 1 >= arguments.size()) return std::nullopt;
    return arguments[++i];
  };

  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) != 0) break;
    if (argument == "--trace") {
      line.trace = true;
    } else if (argument == "--module") {
      const auto path = next_value();
      if (!path || path->empty()) return fail("--module needs a path");
      line.module_path = *path;
    } else if (argument == "--timeout") {
      const auto text = next_value();
      const auto ms = text ? ParseInt(*text) : std::nullopt;
      if (!ms || *ms < 0) return fail("--timeout needs a number of milliseconds, 0 or more");
      line.timeout_ms = *ms;
    } else if (argument == "--pool") {
      const auto pool_text = next_value();
      const std::size_t equals = pool_text ? pool_text->find('=') : std::string::npos;
      if (equals == std::string::npos) return fail("--pool needs NAME=COUNT");
      PoolOption pool{pool_text->substr(0, equals), 0};
      const auto count = ParseInt(pool_text->substr(equals + 1));
      if (!IsPoolName(pool.name) || pool.name == "main")
        return fail("--pool \"" + *pool_text +
                    "\": the name must be letters, digits, '_', '-' or '.', and not \"main\"");
      if (!count || *count < 1 || *count > 256)
        return fail("--pool \"" + *pool_text + "\": the count must be from 1 to 256");
      for (const PoolOption& other : line.pools)
        if (other.name == pool.name) return fail("--pool \"" + pool.name + "\" given twice");
      pool.count = *count;
      line.pools.push_back(pool);
    } else {
      return fail("unknown option \"" + argument + "\"");
    }
  }
  if (i >= arguments.size()) return fail("no command given");

  const std::string& command = arguments[i++];
  const std::size_t rest = arguments.size() - i;
  if (command == "list") {
    if (rest != 0) return fail("list takes no arguments");
    line.command = CommandLine::Command::kList;
  } else if (command == "run") {
    if (rest > 1) return fail("run takes one script at most");
    line.command = CommandLine::Command::kRun;
    if (rest == 1) line.script = arguments[i];
  } else if (command == "call") {
    line.command = CommandLine::Command::kCall;
    if (rest == 0) return fail("call needs a function name");
    line.function = arguments[i++];
    if (i < arguments.size()) {
      if (const auto version = ParseInt(arguments[i])) {
        line.version = *version;
        ++i;
      }
    }
    if (i < arguments.size()) line.args = arguments[i++];
    if (i < arguments.size()) return fail("call takes FUNCTION [VERSION] [ARGS], then nothing");
  } else {
    return fail("unknown command \"" + command + "\"");
  }
  return line;
}

}  // namespace zylhost
