// zylsimserver: the simulation servers of the pool "ef_simulserverpool", for
// zylSimul, on a loopback port.
#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/zylsimserver/hypervisor.h"
#include "host/zylsimserver/options.h"
#include "host/zylsimserver/workload.h"

namespace {

constexpr int kUsageError = 2;

int Refuse(const std::string& message) {
  std::fprintf(stderr, "zylsimserver: %s\n%s\n", message.c_str(), zylsim::kUsage);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<zylsim::Options> options =
      zylsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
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
