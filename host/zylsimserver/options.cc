// Parsing the zylsimserver command line.
#include "host/zylsimserver/options.h"

#include <charconv>

namespace zylsim {

// Turns the argument list into Options in a single pass from left to right, where an option with a
// value also consumes the next argument. The first refusal ends parsing, with the reason in the
// caller's string and no options returned. Once the list is read, the environment is applied to
// the NATS settings, and only then is it checked that there is some way to be reached. For the
// options parsed here, a repeated one overrides the earlier value.
const char kUsage[] =
    "usage: zylsimserver --port P [--servers N] [--dry-run]\n"
    "                    [--max-workloads N] [--max-cpu SHARES] [--max-memory MB]\n"
    "       zylsimserver --nats URL[,URL...] [--port P] [--cluster NAME] [--host NAME]\n"
    "                    [--user-file F] [--creds F] [--nkey-seed F] [--tls-ca F]\n"
    "                    [--tls-cert F] [--tls-key F] [--heartbeat MS] [--servers N] ...";

namespace {

// The whole of `text` as a number within [low, high].
template <typename Number>
bool ReadNumber(const std::string& text, Number low, Number high, Number& value) {
  // Parsed into a local, so `value` keeps its default when the text is refused.
  Number read{};
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, read);
  // Requiring the parse to stop at the end refuses "80x", and an empty text fails as no number at
  // all. The range test is written as a negation so that "nan", which parses as a double, is
  // refused too: every comparison with it is false.
  if (failure != std::errc() || stop != end || !(read >= low && read <= high)) return false;
  value = read;
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string* error,
                                    const zylhost::Environment& environment) {
  Options options;
  bool has_port = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Tested before each `arguments[++i]`, so the index never passes the end. The next argument is
    // taken as the value even if it looks like an option: "--port --dry-run" is refused as a bad
    // number.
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
    } else if (argument == "--max-workloads") {
      if (!has_value ||
          !ReadNumber(arguments[++i], 1, kMaxWorkloadsAllowed, options.limits.workloads)) {
        *error = "--max-workloads needs a number from 1 to " + std::to_string(kMaxWorkloadsAllowed);
        return std::nullopt;
      }
    } else if (argument == "--max-cpu") {
      // Read into a plain double because the limit is optional: left unset, it tells the runner to
      // use the machine's cores. An explicit 0 is a real limit, not "unset".
      double cpu = 0.0;
      if (!has_value || !ReadNumber(arguments[++i], 0.0, kMaxCpuAllowed, cpu)) {
        *error = "--max-cpu needs a number from 0 to 4096";
        return std::nullopt;
      }
      options.limits.cpu = cpu;
    } else if (argument == "--max-memory") {
      std::uint64_t memory_mb = 0;
      if (!has_value ||
          !ReadNumber(arguments[++i], std::uint64_t{0}, kMaxMemoryMbAllowed, memory_mb)) {
        *error =
            "--max-memory needs a number of MB from 0 to " + std::to_string(kMaxMemoryMbAllowed);
        return std::nullopt;
      }
      options.limits.memory_mb = memory_mb;
    } else if (zylhost::IsRemoteOption(argument)) {
      // The index moves only when there is a value; otherwise an empty one is passed and
      // ApplyRemoteOption decides whether to refuse it.
      const std::optional<std::string> refused =
          zylhost::ApplyRemoteOption(argument, has_value ? arguments[++i] : "", options.remote);
      if (refused) {
        *error = *refused;
        return std::nullopt;
      }
    } else {
      *error = "unknown argument \"" + argument + "\"";
      return std::nullopt;
    }
  }
  // Must come before the check below, since NATS_URL alone is enough to do without --port.
  if (auto refused = zylhost::ApplyRemoteEnvironment(options.remote, environment)) {
    *error = *refused;
    return std::nullopt;
  }
  if (!has_port && options.remote.urls.empty()) {
    *error = "--port or --nats (or NATS_URL) is required";
    return std::nullopt;
  }
  return options;
}

}  // namespace zylsim
