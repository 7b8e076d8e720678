// Parsing the zylsimserver command line.
#include "host/zylsimserver/options.h"

#include <charconv>

namespace zylsim {

const char kUsage[] = "usage: zylsimserver --port P [--servers N] [--dry-run]";

namespace {

// The whole of `text` as a number within [low, high].
bool ReadNumber(const std::string& text, int low, int high, int& value) {
  int read = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, read);
  if (failure != std::errc() || stop != end || read < low || read > high) return false;
  value = read;
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string* error) {
  Options options;
  bool has_port = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--dry-run") {
      options.dry_run = true;
    } else if (argument == "--port") {
      if (!has_value || !ReadNumber(arguments[++i], 1, 65535, options.port)) {
        *error = "--port needs a number from 1 to 65535";
        return std::nullopt;
      }
      has_port = true;
    } else if (argument == "--servers") {
      if (!has_value || !ReadNumber(arguments[++i], 1, kMaxServers, options.servers)) {
        *error = "--servers needs a number from 1 to " + std::to_string(kMaxServers);
        return std::nullopt;
      }
    } else {
      *error = "unknown argument \"" + argument + "\"";
      return std::nullopt;
    }
  }
  if (!has_port) {
    *error = "--port is required";
    return std::nullopt;
  }
  return options;
}

}  // namespace zylsim
