// Reading a cgroup's CPU quota (v2 and v1).
#include "network/cpu_quota.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace zylruntime {

namespace {

// How deep a cgroup path is followed upwards: far more than any real tree.
constexpr int kMostLevels = 64;

bool ParseCount(std::string_view text, long long* value) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), *value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

long long CoresOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return (quota + period - 1) / period;
}

// v2: "QUOTA PERIOD" or "max PERIOD".
long long V2Cores(const std::string& directory) {
  std::ifstream file(directory + "/cpu.max");
  std::string quota;
  std::string period;
  if (!(file >> quota >> period) || quota == "max") return 0;
  long long quota_us = 0;
  long long period_us = 0;
  if (!ParseCount(quota, &quota_us) || !ParseCount(period, &period_us)) return 0;
  return CoresOf(quota_us, period_us);
}

// v1: a quota of -1 is none.
long long V1Cores(const std::string& directory) {
  std::ifstream quota_file(directory + "/cpu.cfs_quota_us");
  std::ifstream period_file(directory + "/cpu.cfs_period_us");
  std::string quota;
  std::string period;
  if (!(quota_file >> quota) || !(period_file >> period)) return 0;
  long long quota_us = 0;
  long long period_us = 0;
  if (!ParseCount(quota, &quota_us) || !ParseCount(period, &period_us)) return 0;
  return CoresOf(quota_us, period_us);
}

// The lowest quota in `path` under `base` and each cgroup above it. A path
// the tree does not have (a container that sees its own cgroup as the root of
// the mount) comes down to the levels that are there.
long long LowestOnPath(const std::string& base, std::string path,
                       long long (*read)(const std::string&)) {
  long long lowest = 0;
  for (int level = 0; level < kMostLevels; ++level) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    const long long cores = read(base + path);
    if (cores > 0 && (lowest == 0 || cores < lowest)) lowest = cores;
    if (path.empty()) break;
    const std::size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
  return lowest;
}

bool NamesCpuController(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "cpu") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

int QuotaCores(const std::string& membership, const std::string& root) {
  std::ifstream lines(membership);
  std::string line;
  long long lowest = 0;
  const auto take = [&lowest](long long cores) {
    if (cores > 0 && (lowest == 0 || cores < lowest)) lowest = cores;
  };
  // "ID:CONTROLLERS:PATH"; v2 is "0::PATH". Bounded: a process is in one
  // cgroup per hierarchy.
  for (int count = 0; count < kMostLevels && std::getline(lines, line); ++count) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (controllers.empty() && line.compare(0, first, "0") == 0) {
      take(LowestOnPath(root, path, V2Cores));
    } else if (NamesCpuController(controllers)) {
      // Mounted under the list of its controllers ("cpu,cpuacct"), often
      // also under "cpu" alone.
      std::string mount = root;
      mount += '/';
      mount += controllers;
      take(LowestOnPath(mount, path, V1Cores));
      if (controllers != "cpu") take(LowestOnPath(root + "/cpu", path, V1Cores));
    }
  }
  return lowest > (1 << 20) ? (1 << 20) : static_cast<int>(lowest);
}

}  // namespace zylruntime
