// Functions that report facts about the machine and the process running the
// node, each from one probe of the kernel, asked afresh on every call.
#pragma once

#include <cstdint>

#include "functions/base/function.h"

namespace ZYL {

// "hostname": the machine's host name; a zylError -1 when there is none.
class GetHostname final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "sysname": the name of the system's kernel; a zylError -1 when there is none.
class GetSysname final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "pid": the id of the process; a zylError -1 when the probe gives 0.
class GetPid final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "value": the CPU usage of the whole machine over 250 milliseconds, in
// percent (0 to 100).
class GetCpuUsage final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "availablePhysicalMemory", "totalPhysicalMemory" (bytes),
// "physicalMemoryLoadInPercent" and "processMemory" (bytes).
class GetMemoryUsage final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// The share of physical memory in use, (total - available) * 100 / total, in
// percent; 0.0 when the total is 0.
double PhysicalMemoryLoad(std::uint64_t available, std::uint64_t total);

}  // namespace ZYL
