// Checking and running workloads.
#include "host/zylsimserver/workload.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

#include "oz/system.h"
#include "zylruntime/cores.h"

namespace zylsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBytesPerMb = 1ull << 20;
// Touch's stride. Where pages are larger, each is simply written more than once; a stride above
// the real page size would leave pages untaken.
constexpr std::size_t kPageBytes = 4096;
// The duty cycle's period: short enough that the load looks even to any
// sampling of CPU time, long enough that the clock reads cost nothing.
constexpr auto kSlice = std::chrono::milliseconds(10);

// For messages only: six significant digits, so 1234567 reads "1.23457e+06".
std::string Text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool Refuse(std::string& reason, std::string text) {
  reason = std::move(text);
  return false;
}

// Whole millionths, so that adding and taking away shares never drifts.
std::int64_t Millionths(double share) { return std::llround(share * 1e6); }

std::string Cores(std::int64_t millionths) { return Text(static_cast<double>(millionths) / 1e6); }

// What this process may use, not what the machine has: a server bound to two
// cores takes on two cores of work.
int MachineCores() { return zylruntime::UsableCores(); }

std::uint64_t MachineMemoryMb() {
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  // Unknown here, the check at each start still refuses what does not fit.
  if (!OZ::getPhysicalMemory(available, total)) return UINT64_MAX / kBytesPerMb;
  // With 8192 MB in total, 7936 may be used; a machine with 256 MB or less gets 0, which admits
  // only workloads that ask for no memory.
  return total > kMemoryHeadroomBytes ? (total - kMemoryHeadroomBytes) / kBytesPerMb : 0;
}

// Every page written once through a volatile pointer, so the memory is really
// taken and no optimiser drops the writes. Stops early when asked to.
void Touch(char* memory, std::uint64_t bytes, const std::atomic<bool>& stopping) {
  volatile char* const pages = memory;
  for (std::uint64_t offset = 0; offset < bytes && !stopping.load(); offset += kPageBytes) {
    pages[offset] = 1;
  }
}

}  // namespace

// Reads into a local and copies it out at the end, so a refused message leaves `workload` as it
// was.
bool ReadWorkload(const ZYL::Parameters& message, Workload& workload, std::string& reason) {
  Workload read;
  if (message.ReadDouble("cpuUse", read.cpu_use) < 0)
    return Refuse(reason, "\"cpuUse\" is not a number");
  if (message.ReadInt64("ramUseInMB", read.ram_in_mb) < 0) {
    return Refuse(reason, "\"ramUseInMB\" is not a 64-bit integer");
  }
  if (message.ReadDouble("duration", read.duration) < 0)
    return Refuse(reason, "\"duration\" is not a number");
  // Written as a negation so that NaN, which fails both comparisons, is refused; the duration test
  // below does the same.
  if (!(read.cpu_use >= 0.0 && read.cpu_use <= 1.0)) {
    return Refuse(reason, "cpuUse " + Text(read.cpu_use) + " is outside [0, 1]");
  }
  if (read.ram_in_mb < 0)
    return Refuse(reason, "ramUseInMB " + std::to_string(read.ram_in_mb) + " is negative");
  // The upper bound also keeps Run's conversion to clock ticks far from overflow.
  if (!(read.duration >= 0.0 && read.duration <= kLongestWorkloadSeconds)) {
    return Refuse(reason, "duration " + Text(read.duration) + " is outside [0, 86400] seconds");
  }
  workload = read;
  return true;
}

// The limits are settled once, here: a --max-cpu of 2.5 becomes 2500000 millionths, and later
// changes to the machine's memory or cores do not move them.
WorkloadRunner::WorkloadRunner(const WorkloadLimits& limits, Console& console)
    : max_workloads_(limits.workloads),
      max_cpu_millionths_(Millionths(limits.cpu.value_or(MachineCores()))),
      max_memory_mb_(limits.memory_mb.value_or(MachineMemoryMb())),
      console_(console) {}

// A workload passes three gates: its message is valid, the shared limits have room, and a thread
// starts. Free memory is checked later, by Run on that thread, so a workload started here may
// still be refused there.
void WorkloadRunner::Offer(int server, const ZYL::Parameters& message) {
  Workload workload;
  std::string reason;
  if (!ReadWorkload(message, workload, reason)) return ReportRefusal(server, reason);
  JoinFinished();
  if (!Admit(workload, reason)) return ReportRefusal(server, reason);
  // The thread keeps a reference to its Job, which a list allows because its elements never move
  // when others are added or erased.
  Job& job = jobs_.emplace_back();
  try {
    // The order inside matters: Release gives the share back as soon as Run returns, without
    // waiting for the next Offer, and `done` is set last because JoinFinished may then join the
    // thread and erase the Job.
    job.thread = std::thread([this, server, workload, &job] {
      Run(server, workload);
      Release(workload);
      job.done.store(true);
    });
  } catch (const std::system_error& error) {
    // No thread exists to call Release, so what Admit counted is taken back here. The last element
    // is this Job, as only this thread changes the list.
    jobs_.pop_back();
    Release(workload);
    ReportRefusal(server, "its thread cannot start: " + error.code().message());
  }
}

// Checks and counting share one lock, because workload threads call Release at the same time.
// Nothing is counted unless all three checks pass.
bool WorkloadRunner::Admit(const Workload& workload, std::string& reason) {
  const std::int64_t cpu = Millionths(workload.cpu_use);
  const auto memory_mb = static_cast<std::uint64_t>(workload.ram_in_mb);
  std::lock_guard<std::mutex> lock(usage_mutex_);
  if (usage_.workloads >= max_workloads_) {
    return Refuse(reason, std::to_string(usage_.workloads) +
                              " workloads are running, the most allowed at a time");
  }
  // Usage never exceeds the limit, so the subtraction cannot go negative. With 4 cores allowed and
  // 3.5 in use, a cpuUse of 0.5 just fits and 0.6 is refused.
  if (cpu > max_cpu_millionths_ - usage_.cpu_millionths) {
    return Refuse(reason, "cpuUse " + Text(workload.cpu_use) +
                              " would bring the running workloads to " +
                              Cores(usage_.cpu_millionths + cpu) + " cores, more than the " +
                              Cores(max_cpu_millionths_) + " allowed");
  }
  // Compared by subtraction so that a huge request cannot overflow a sum; these are unsigned, and
  // usage at or below the limit keeps the difference from wrapping.
  if (memory_mb > max_memory_mb_ - usage_.memory_mb) {
    return Refuse(reason, "ramUseInMB " + std::to_string(memory_mb) +
                              " would bring the running workloads to " +
                              std::to_string(usage_.memory_mb + memory_mb) + " MB, more than the " +
                              std::to_string(max_memory_mb_) + " MB allowed");
  }
  ++usage_.workloads;
  usage_.cpu_millionths += cpu;
  usage_.memory_mb += memory_mb;
  return true;
}

// Rounds the same cpuUse to the same integer as Admit did, so the total returns to exactly 0 when
// nothing runs.
void WorkloadRunner::Release(const Workload& workload) {
  std::lock_guard<std::mutex> lock(usage_mutex_);
  --usage_.workloads;
  usage_.cpu_millionths -= Millionths(workload.cpu_use);
  usage_.memory_mb -= static_cast<std::uint64_t>(workload.ram_in_mb);
}

void WorkloadRunner::ReportRefusal(int server, const std::string& reason) {
  console_.Report("server " + std::to_string(server) + " refused a workload: " + reason);
}

// The flag is never cleared, so a stopped runner stays stopped. A second call, such as the
// destructor's, finds the list empty.
void WorkloadRunner::StopAll() {
  stopping_.store(true);
  for (Job& job : jobs_) job.thread.join();
  jobs_.clear();
}

// Joins only threads that have set `done`, so the wait is brief and Offer is not held up by
// running workloads. The join must precede the erase: destroying a joinable std::thread ends the
// process.
void WorkloadRunner::JoinFinished() {
  for (auto job = jobs_.begin(); job != jobs_.end();) {
    if (!job->done.load()) {
      ++job;
      continue;
    }
    job->thread.join();
    job = jobs_.erase(job);
  }
}

// The end is fixed first, so time spent waiting for the allocation lock and touching memory counts
// towards the duration. Early returns need no cleanup, since the calling thread function releases
// the share afterwards.
void WorkloadRunner::Run(int server, const Workload& workload) {
  const Clock::time_point end =
      Clock::now() +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(workload.duration));
  std::unique_ptr<char[]> memory;
  if (workload.ram_in_mb > 0) {
    // Held until the pages are touched, not just allocated: untouched memory may still look
    // available to the next workload's check.
    std::lock_guard<std::mutex> lock(allocation_mutex_);
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    const auto wanted_mb = static_cast<std::uint64_t>(workload.ram_in_mb);
    if (!OZ::getPhysicalMemory(available, total)) {
      return ReportRefusal(server, "the available memory cannot be read");
    }
    const std::uint64_t usable =
        available > kMemoryHeadroomBytes ? available - kMemoryHeadroomBytes : 0;
    // Compared in whole MB before multiplying, so the byte count below cannot overflow. With 1000
    // MB available, 744 are usable and 745 is refused.
    if (wanted_mb > usable / kBytesPerMb) {
      return ReportRefusal(server, "ramUseInMB " + std::to_string(wanted_mb) +
                                       " is more than the " + std::to_string(usable / kBytesPerMb) +
                                       " MB available");
    }
    const std::uint64_t bytes = wanted_mb * kBytesPerMb;
    // The nothrow form yields null, which can be reported; an exception leaving this thread would
    // end the process. The buffer is freed when Run returns, before its share is released.
    memory.reset(new (std::nothrow) char[bytes]);
    if (memory == nullptr)
      return ReportRefusal(server, "cannot allocate " + std::to_string(wanted_mb) + " MB");
    Touch(memory.get(), bytes, stopping_);
  }
  // Duty cycle: busy for the share of each slice, asleep for the rest.
  const auto busy = std::chrono::duration_cast<Clock::duration>(kSlice * workload.cpu_use);
  // With a cpuUse of 0.25, each 10 ms slice spins for 2.5 ms and sleeps for 7.5. Slices advance by
  // a fixed step rather than from the current time, so late wake-ups do not add up. Stopping is
  // noticed at the next slice.
  for (Clock::time_point slice = Clock::now(); slice < end && !stopping_.load(); slice += kSlice) {
    const Clock::time_point busy_until = std::min(slice + busy, end);
    while (Clock::now() < busy_until) {
    }
    // Capped at the end, so a last partial slice does not overrun the duration; a time already
    // past returns at once.
    std::this_thread::sleep_until(std::min(slice + kSlice, end));
  }
}

}  // namespace zylsim
