// The zylsimserver command line. Parsing never prints or exits: a refused
// command line comes back with its reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zylsim {

struct Options {
  int port = 0;
  int servers = 2;
  bool dry_run = false;
};

inline constexpr int kMaxServers = 1024;

// The options, or std::nullopt with `error` set.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string* error);

extern const char kUsage[];

}  // namespace zylsim
