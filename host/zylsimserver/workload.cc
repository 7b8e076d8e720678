// Checking and running workloads.
#include "host/zylsimserver/workload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include "oz/system.h"

namespace zylsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBytesPerMb = 1ull << 20;
constexpr std::size_t kPageBytes = 4096;
// The duty cycle's period: short enough that the load looks even to any
// sampling of CPU time, long enough that the clock reads cost nothing.
constexpr auto kSlice = std::chrono::milliseconds(10);

std::string Text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool Refuse(std::string& reason, std::string text) {
  reason = std::move(text);
  return false;
}

void ReportRefusal(int server, const std::string& reason) {
  std::fprintf(stderr, "zylsimserver: server %d refused a workload: %s\n", server, reason.c_str());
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

bool ReadWorkload(const ZYL::Parameters& message, Workload& workload, std::string& reason) {
  Workload read;
  if (message.ReadDouble("cpuUse", read.cpu_use) < 0)
    return Refuse(reason, "\"cpuUse\" is not a number");
  if (message.ReadInt64("ramUseInMB", read.ram_in_mb) < 0) {
    return Refuse(reason, "\"ramUseInMB\" is not a 64-bit integer");
  }
  if (message.ReadDouble("duration", read.duration) < 0)
    return Refuse(reason, "\"duration\" is not a number");
  if (!(read.cpu_use >= 0.0 && read.cpu_use <= 1.0)) {
    return Refuse(reason, "cpuUse " + Text(read.cpu_use) + " is outside [0, 1]");
  }
  if (read.ram_in_mb < 0)
    return Refuse(reason, "ramUseInMB " + std::to_string(read.ram_in_mb) + " is negative");
  if (!(read.duration >= 0.0 && read.duration <= kLongestWorkloadSeconds)) {
    return Refuse(reason, "duration " + Text(read.duration) + " is outside [0, 86400] seconds");
  }
  workload = read;
  return true;
}

void WorkloadRunner::Offer(int server, const ZYL::Parameters& message) {
  Workload workload;
  std::string reason;
  if (!ReadWorkload(message, workload, reason)) return ReportRefusal(server, reason);
  JoinFinished();
  Job& job = jobs_.emplace_back();
  job.thread = std::thread([this, server, workload, &job] {
    Run(server, workload);
    job.done.store(true);
  });
}

void WorkloadRunner::StopAll() {
  stopping_.store(true);
  for (Job& job : jobs_) job.thread.join();
  jobs_.clear();
}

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

void WorkloadRunner::Run(int server, const Workload& workload) {
  const Clock::time_point end =
      Clock::now() +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(workload.duration));
  std::unique_ptr<char[]> memory;
  if (workload.ram_in_mb > 0) {
    std::lock_guard<std::mutex> lock(allocation_mutex_);
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    const auto wanted_mb = static_cast<std::uint64_t>(workload.ram_in_mb);
    if (!OZ::getPhysicalMemory(available, total)) {
      return ReportRefusal(server, "the available memory cannot be read");
    }
    const std::uint64_t usable =
        available > kMemoryHeadroomBytes ? available - kMemoryHeadroomBytes : 0;
    if (wanted_mb > usable / kBytesPerMb) {
      return ReportRefusal(server, "ramUseInMB " + std::to_string(wanted_mb) +
                                       " is more than the " + std::to_string(usable / kBytesPerMb) +
                                       " MB available");
    }
    const std::uint64_t bytes = wanted_mb * kBytesPerMb;
    memory.reset(new (std::nothrow) char[bytes]);
    if (memory == nullptr)
      return ReportRefusal(server, "cannot allocate " + std::to_string(wanted_mb) + " MB");
    Touch(memory.get(), bytes, stopping_);
  }
  // Duty cycle: busy for the share of each slice, asleep for the rest.
  const auto busy = std::chrono::duration_cast<Clock::duration>(kSlice * workload.cpu_use);
  for (Clock::time_point slice = Clock::now(); slice < end && !stopping_.load(); slice += kSlice) {
    const Clock::time_point busy_until = std::min(slice + busy, end);
    while (Clock::now() < busy_until) {
    }
    std::this_thread::sleep_until(std::min(slice + kSlice, end));
  }
}

}  // namespace zylsim
