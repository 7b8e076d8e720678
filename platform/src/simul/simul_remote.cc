// The process's simulation remote, installed by its host.
#include "zylplatform/simul_remote.h"

#include <mutex>
#include <utility>

namespace zylplatform {

namespace {

std::mutex remote_mutex;
std::shared_ptr<SimulRemote> installed;  // guarded by remote_mutex

}  // namespace

void SetSimulRemote(std::shared_ptr<SimulRemote> remote) {
  std::lock_guard<std::mutex> hold(remote_mutex);
  installed = std::move(remote);
}

void RemoveSimulRemote(const SimulRemote* remote) {
  std::lock_guard<std::mutex> hold(remote_mutex);
  if (installed.get() == remote) installed.reset();
}

std::shared_ptr<SimulRemote> GetSimulRemote() {
  std::lock_guard<std::mutex> hold(remote_mutex);
  return installed;
}

}  // namespace zylplatform
