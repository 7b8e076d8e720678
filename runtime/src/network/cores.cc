// The cores a process may use, from its affinity mask and its cgroup's quota.
#include "zylruntime/cores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

namespace zylruntime {

namespace {

int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// The cgroup v2 quota of this process ("cpu.max": "QUOTA PERIOD" or "max
// PERIOD") as whole cores rounded up; 0 without one.
int QuotaCores() {
  std::ifstream membership("/proc/self/cgroup");
  std::string line;
  std::string path;
  while (std::getline(membership, line)) {
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty()) return 0;
  std::ifstream limit("/sys/fs/cgroup" + path + "/cpu.max");
  std::string quota;
  long long period = 0;
  if (!(limit >> quota >> period) || quota == "max" || period <= 0) return 0;
  long long microseconds = 0;
  const auto parsed = std::from_chars(quota.data(), quota.data() + quota.size(), microseconds);
  if (parsed.ec != std::errc() || microseconds <= 0) return 0;
  return static_cast<int>((microseconds + period - 1) / period);
}

}  // namespace

int UsableCores() {
  static const int cores = [] {
    int usable = AffinityCores();
    const int quota = QuotaCores();
    if (quota > 0) usable = std::min(usable, quota);
    return std::max(1, usable);
  }();
  return cores;
}

std::size_t WorkersPerNode() {
  return std::clamp<std::size_t>(static_cast<std::size_t>(UsableCores()), 4, 32);
}

}  // namespace zylruntime
