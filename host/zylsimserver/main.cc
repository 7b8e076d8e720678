// zylsimserver: the simulation servers of the pool "ef_simulserverpool", for
// zylSimul, on a loopback port.
#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/zylsimserver/hypervisor.h"
#include "host/zylsimserver/options.h"
#include "host/zylsimserver/workload.h"

namespace {

constexpr int kUsageError = 2;

// Beside the usage line, which lists the options.
constexpr char kHelp[] =
    "Serves the pool \"ef_simulserverpool\" with N servers (default 2) on 127.0.0.1:P for\n"
    "zylSimul: prints one JSON line per workload message received and, unless --dry-run, runs\n"
    "the workload. -h or --help prints this text, --version the version.\n"
    "Bad options or a port in use exit 2; SIGINT and SIGTERM end it cleanly.\n";

// --help or --version anywhere answers alone, whatever else is on the line.
std::optional<int> AnswerHelp(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::printf("%s\n%s", zylsim::kUsage, kHelp);
    } else if (argument == "--version") {
      std::printf("zylsimserver %s\n", ZYL_VERSION);
    } else {
      continue;
    }
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 4;
  }
  return std::nullopt;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "zylsimserver: %s\n%s\n", message.c_str(), zylsim::kUsage);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): asio failing ends it
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const std::optional<int> status = AnswerHelp(arguments)) return *status;
  std::string error;
  const std::optional<zylsim::Options> options = zylsim::ParseOptions(arguments, &error);
  if (!options) return Refuse(error);

  // A node that goes away mid-reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  asio::io_context io;
  zylsim::Console console;
  zylsim::WorkloadRunner runner(options->limits, console);
  zylsim::Hypervisor hypervisor(io, *options, runner, console);
  if (!hypervisor.Listen(error)) {
    std::fprintf(stderr, "zylsimserver: %s\n", error.c_str());
    return kUsageError;
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) {
    hypervisor.Stop();
    io.stop();
  });
  std::fprintf(stderr, "zylsimserver: serving the pool \"%s\" with %d servers on 127.0.0.1:%d%s\n",
               zylsim::kServerPool, options->servers, options->port,
               options->dry_run ? " (dry run)" : "");
  io.run();
  runner.StopAll();
  return 0;
}
