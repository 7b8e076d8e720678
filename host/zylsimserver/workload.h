// The workloads of the simulation servers: what a message asks for, whether
// it can be run safely, and running it (a share of one core, memory
// allocated and touched, for a number of seconds).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/zylsimserver/line_writer.h"
#include "zyl/parameters.h"

namespace zylsim {

struct Workload {
  double cpu_use = 0.0;        // share of one core, [0, 1]
  std::int64_t ram_in_mb = 0;  // MiB to allocate and touch, 0 or more
  double duration = 0.0;       // seconds, [0, kLongestWorkloadSeconds]
};

inline constexpr double kLongestWorkloadSeconds = 86400.0;
// Memory a workload must leave to the rest of the machine.
inline constexpr std::uint64_t kMemoryHeadroomBytes = 256ull << 20;

inline constexpr int kDefaultMaxWorkloads = 64;

// What the running workloads may take together; a workload that would pass
// any of these is refused.
struct WorkloadLimits {
  int workloads = kDefaultMaxWorkloads;  // running at a time
  std::optional<double> cpu;             // summed cpuUse; none: one per core of the machine
  // Summed ramUseInMB; none: the machine's memory less kMemoryHeadroomBytes.
  std::optional<std::uint64_t> memory_mb;
};

// True, `workload` filled, when `message` has the members "cpuUse",
// "ramUseInMB" (an integer) and "duration" within their ranges; otherwise
// false with the reason in `reason`. Memory is checked when the workload
// starts, against what is available then.
bool ReadWorkload(const ZYL::Parameters& message, Workload& workload, std::string& reason);

// Runs each workload on a thread of its own, within the limits. Memory
// checks and allocations happen one workload at a time, so two workloads
// never both count on the same free memory. Refusals are reported on the
// console, one line each.
class WorkloadRunner {
 public:
  WorkloadRunner(const WorkloadLimits& limits, Console& console);
  WorkloadRunner(const WorkloadRunner&) = delete;
  WorkloadRunner& operator=(const WorkloadRunner&) = delete;
  ~WorkloadRunner() { StopAll(); }

  // Refuses the workload `message` describes, or starts it for server
  // `server`; never blocks. Not synchronised with StopAll: one thread
  // starts and stops.
  void Offer(int server, const ZYL::Parameters& message);

  // Ends every running workload early and waits for their threads.
  void StopAll();

 private:
  struct Job {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  // What the running workloads hold, in millionths of a core and in MB.
  struct Usage {
    int workloads = 0;
    std::int64_t cpu_millionths = 0;
    std::uint64_t memory_mb = 0;
  };

  // Counts `workload` in, or false with the reason in `reason`.
  bool Admit(const Workload& workload, std::string& reason);
  void Release(const Workload& workload);
  void Run(int server, const Workload& workload);
  void JoinFinished();
  void ReportRefusal(int server, const std::string& reason);

  // Constant after construction.
  const int max_workloads_;
  const std::int64_t max_cpu_millionths_;
  const std::uint64_t max_memory_mb_;
  Console& console_;

  std::atomic<bool> stopping_{false};
  std::mutex allocation_mutex_;  // one memory check and allocation at a time
  std::mutex usage_mutex_;
  Usage usage_;          // guarded by usage_mutex_
  std::list<Job> jobs_;  // touched by the starting thread only
};

}  // namespace zylsim
