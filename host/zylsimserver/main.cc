// zylsimserver: the simulation servers of the pool "ef_simulserverpool", for
// zylSimul, on a loopback port, on NATS servers, or both.
#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/zylsimserver/hypervisor.h"
#include "host/zylsimserver/options.h"
#include "host/zylsimserver/workload.h"
#include "zylplatform/simul_remote.h"
#include "zylruntime/remote_pool_server.h"

namespace {

// Sets up one event loop and wires everything to it: the console takes output, the workload runner
// reports to the console, and the hypervisor gets both. Help and version are answered first, then
// options are parsed, then the loopback port and the NATS membership are opened as asked. Messages
// from NATS are posted to the loop, so the hypervisor handles them on the thread that runs it.
// SIGINT or SIGTERM stops the loop, after which the running workloads are ended and joined.
constexpr int kUsageError = 2;

// Beside the usage line, which lists the options.
constexpr char kHelp[] =
    "Serves the pool \"ef_simulserverpool\" with N servers (default 2) on 127.0.0.1:P for\n"
    "zylSimul: prints one JSON line per workload message received and, unless --dry-run, runs\n"
    "the workload. With --nats the servers join the pool on those NATS servers, as\n"
    "\"HOST/server-1\" to \"HOST/server-N\", for zylhost --nats on any host; the NATS options\n"
    "are zylhost's. -h or --help prints this text, --version the version.\n"
    "NATS_URL stands in for --nats. Bad options, a port in use or NATS servers that refuse\n"
    "it exit 2, NATS servers out of reach 69; SIGINT and SIGTERM end it cleanly.\n";

// JoinNats both builds member names with this prefix and cuts it off again to get the server
// number, so the two uses must agree.
constexpr char kMemberPrefix[] = "server-";

// --help or --version anywhere answers alone, whatever else is on the line.
std::optional<int> AnswerHelp(const std::vector<std::string>& arguments) {
  // The first match in order decides: "--version --help" prints only the version. Other arguments
  // are passed over here and left to ParseOptions.
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::printf("%s\n%s", zylsim::kUsage, kHelp);
    } else if (argument == "--version") {
      std::printf("zylsimserver %s\n", ZYL_VERSION);
    } else {
      continue;
    }
    // Output is buffered, so a failed write, to a full disk for example, may show only at the
    // flush; status 4 tells the caller that the text was not delivered.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 4;
  }
  return std::nullopt;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "zylsimserver: %s\n%s\n", message.c_str(), zylsim::kUsage);
  return kUsageError;
}

// The servers' members on NATS, "server-1" to "server-N", whose messages go
// to the hypervisor's thread like those of loopback nodes.
std::unique_ptr<zylruntime::RemotePoolServer> JoinNats(const zylsim::Options& options,
                                                       asio::io_context& io,
                                                       zylsim::Hypervisor& hypervisor,
                                                       std::string& error) {
  zylruntime::RemotePoolServer::Pool pool{zylsim::kServerPool,
                                          {},
                                          zylplatform::kSimulWorkloadFunction,
                                          zylplatform::kSimulWorkloadVersion};
  // Numbers start at 1, and ParseOptions accepts no count below 1, so the pool has at least one
  // member.
  for (int server = 1; server <= options.servers; ++server)
    pool.members.push_back(kMemberPrefix + std::to_string(server));
  return zylruntime::RemotePoolServer::Start(
      zylhost::ToRemoteOptions(options.remote, true), std::move(pool),
      [&io, &hypervisor](const std::string& member, const std::string& text) {
        // sizeof counts the terminating zero, hence the 1 taken off: the prefix is 7 characters,
        // and "server-12" leaves "12". The parse throws on a name with no digits there, so it
        // relies on the names built above.
        const std::uint64_t server = std::stoull(member.substr(sizeof kMemberPrefix - 1));
        // The text is captured by value because the handler runs later, when the callback's
        // argument may be gone. The hypervisor is captured by reference and has to outlive the
        // loop's run.
        asio::post(io, [&hypervisor, server, text] { hypervisor.Deliver(server, text); });
      },
      &error);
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
  // Declaration order matters from here on, since destruction runs backwards: the runner joins its
  // threads in its destructor, and those may still report to the console, so the console must be
  // declared before it.
  asio::io_context io;
  zylsim::Console console;
  zylsim::WorkloadRunner runner(options->limits, console);
  zylsim::Hypervisor hypervisor(io, *options, runner, console);
  // Port 0 means none was given; ParseOptions has then made sure that there are NATS URLs.
  if (options->port != 0 && !hypervisor.Listen(error)) {
    std::fprintf(stderr, "zylsimserver: %s\n", error.c_str());
    return kUsageError;
  }
  std::unique_ptr<zylruntime::RemotePoolServer> nats;
  if (!options->remote.urls.empty()) {
    nats = JoinNats(*options, io, hypervisor, error);
    if (!nats) {
      std::fprintf(stderr, "zylsimserver: cannot join the NATS servers: %s\n", error.c_str());
      return zylruntime::IsNoServerReached(error) ? zylhost::kNoServerStatus : kUsageError;
    }
  }
  // The pending wait also counts as work for the loop, so io.run() does not return early when
  // there is no loopback port to listen on. The handler runs on the loop's thread, never in the
  // middle of a posted Deliver.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) {
    // Messages still arriving are posted before the loop ends or dropped with it.
    if (nats) nats->Stop();
    hypervisor.Stop();
    io.stop();
  });
  const std::string where =
      (options->port != 0 ? "127.0.0.1:" + std::to_string(options->port) : std::string()) +
      (options->port != 0 && nats ? " and " : "") +
      (nats ? "NATS as host \"" + nats->host() + "\"" : std::string());
  std::fprintf(stderr, "zylsimserver: serving the pool \"%s\" with %d servers on %s%s\n",
               zylsim::kServerPool, options->servers, where.c_str(),
               options->dry_run ? " (dry run)" : "");
  // Blocks until the signal handler stops the loop. StopAll comes after it, on the same thread,
  // because the runner must not be offered work while it is being stopped.
  io.run();
  runner.StopAll();
  return 0;
}
