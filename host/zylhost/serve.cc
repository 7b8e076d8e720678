// Serving until told to stop.
#include "host/zylhost/serve.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <memory>
#include <string>

#include "host/zylhost/call_runner.h"
#include "host/zylhost/exit_status.h"
#include "zylruntime/cores.h"

namespace zylhost {

int Serve(const CommandLine& line) {
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signal reaches the wait below only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  std::unique_ptr<zylruntime::Network> network = StartNetwork(line, &error);
  if (!network) {
    std::cerr << "zylhost: " << StartFailure(line, error) << std::endl;
    return StartFailureStatus(error);
  }
  std::string pools = "main";
  for (const PoolOption& pool : line.pools)
    pools += ", " + pool.name + "=" + std::to_string(pool.count);
  std::cerr << "zylhost: serving " << pools << " (" << zylruntime::WorkersPerNode()
            << " calls at once per node)" << std::endl;

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  // Nodes stop (queued calls answered "stopped before running"), running
  // calls end, the last heartbeat shows the nodes stopped, answers drain.
  network->Shutdown();
  const zylruntime::RemoteStats stats = network->GetRemoteStats();
  std::cerr << "zylhost: stopped after " << stats.served << " calls served (" << stats.busy
            << " busy), " << stats.async_errors << " server errors" << std::endl;
  return 0;
}

}  // namespace zylhost
