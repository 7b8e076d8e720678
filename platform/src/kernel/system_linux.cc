// The system probes on Linux: uname, getpid, /proc/stat, /proc/meminfo and
// /proc/self/statm.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "oz/system.h"

namespace OZ {

namespace {

struct CpuTicks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// The machine-wide line of /proc/stat: user nice system idle iowait irq
// softirq steal guest guest_nice, in ticks. Guest time is already counted in
// user and nice, so only the first eight fields add up to the total; waiting
// for I/O counts as idle.
bool ReadCpuTicks(CpuTicks& ticks) {
  std::ifstream stat("/proc/stat");
  std::string label;
  std::uint64_t field[8] = {};
  if (!(stat >> label) || label != "cpu") return false;
  for (std::uint64_t& value : field) {
    if (!(stat >> value)) return false;
  }
  const std::uint64_t idle = field[3] + field[4];
  ticks.total = 0;
  for (std::uint64_t value : field) ticks.total += value;
  ticks.busy = ticks.total - idle;
  return true;
}

// The "MemAvailable:" and "MemTotal:" lines of /proc/meminfo, given in KiB.
bool ReadMeminfo(std::uint64_t& available, std::uint64_t& total) {
  std::ifstream meminfo("/proc/meminfo");
  bool have_available = false;
  bool have_total = false;
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    if (!(fields >> name >> kib)) continue;
    if (name == "MemAvailable:") {
      available = kib * 1024;
      have_available = true;
    } else if (name == "MemTotal:") {
      total = kib * 1024;
      have_total = true;
    }
  }
  return have_available && have_total;
}

}  // namespace

std::string getHostname(bool shortName) {
  utsname names;
  if (uname(&names) != 0) return {};
  std::string name = names.nodename;
  if (shortName) name = name.substr(0, name.find('.'));
  return name;
}

std::string getSysname() {
  utsname names;
  if (uname(&names) != 0) return {};
  return names.sysname;
}

int getPid() { return static_cast<int>(::getpid()); }

Cpu::Cpu() {
  CpuTicks ticks;
  if (ReadCpuTicks(ticks)) {
    busy_ = ticks.busy;
    total_ = ticks.total;
  }
}

double Cpu::GetValue() const {
  CpuTicks now;
  if (!ReadCpuTicks(now) || now.total <= total_ || now.busy < busy_) return 0.0;
  const double usage =
      100.0 * static_cast<double>(now.busy - busy_) / static_cast<double>(now.total - total_);
  return usage > 100.0 ? 100.0 : usage;
}

bool getPhysicalMemory(std::uint64_t& available, std::uint64_t& total) {
  std::uint64_t free_bytes = 0;
  std::uint64_t all_bytes = 0;
  const bool read = ReadMeminfo(free_bytes, all_bytes);
  available = read ? free_bytes : 0;
  total = read ? all_bytes : 0;
  return read;
}

bool getProcessMemory(std::uint64_t& value) {
  value = 0;
  // statm: total program size, then resident set size, in pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (!(statm >> size_pages >> resident_pages) || page_size <= 0) return false;
  value = resident_pages * static_cast<std::uint64_t>(page_size);
  return true;
}

}  // namespace OZ
