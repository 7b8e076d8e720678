// The cores a process may use, from its affinity mask and its cgroup's quota.
#include "zylruntime/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "network/cpu_quota.h"

namespace zylruntime {

namespace {

int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int UsableCores() {
  static const int cores = [] {
    int usable = AffinityCores();
    const int quota = QuotaCores("/proc/self/cgroup", "/sys/fs/cgroup");
    if (quota > 0) usable = std::min(usable, quota);
    return std::max(1, usable);
  }();
  return cores;
}

std::size_t WorkersPerNode() {
  return std::clamp<std::size_t>(static_cast<std::size_t>(UsableCores()), 4, 32);
}

}  // namespace zylruntime
