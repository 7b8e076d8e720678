// Functions that report facts about the machine and the process running the
// node, each from one probe of the kernel, asked afresh on every call.
#pragma once

#include <cstdint>
#include <string>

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

// Answers success with {key: name}, or the zylError -1 `failure` when the
// probe gave no name or one that is not valid UTF-8; returns 0.
long AnswerProbedName(const Parameters& inputs, Channel& channel, const char* key,
                      const std::string& name, const char* failure);

// The share of physical memory in use, (total - available) * 100 / total, in
// percent; 0.0 when the total is 0.
double PhysicalMemoryLoad(std::uint64_t available, std::uint64_t total);

}  // namespace ZYL
