// Functions that report facts about the machine and the process running the
// node, each from one probe of the kernel, asked afresh on every call.
#pragma once

#include <cstdint>

#include "functions/base/function.h"

namespace ZYL {

// "hostname": the machine's host name; a zylError -1 when there is none.
ZYL_FUNCTION_CLASS(GetHostname);
// "sysname": the name of the system's kernel; a zylError -1 when there is none.
ZYL_FUNCTION_CLASS(GetSysname);
// "pid": the id of the process; a zylError -1 when the probe gives 0.
ZYL_FUNCTION_CLASS(GetPid);
// "value": the CPU usage of the whole machine over 250 milliseconds, in
// percent (0 to 100).
ZYL_FUNCTION_CLASS(GetCpuUsage);
// "availablePhysicalMemory", "totalPhysicalMemory" (bytes),
// "physicalMemoryLoadInPercent" and "processMemory" (bytes).
ZYL_FUNCTION_CLASS(GetMemoryUsage);

// The share of physical memory in use, (total - available) * 100 / total, in
// percent; 0.0 when the total is 0.
double PhysicalMemoryLoad(std::uint64_t available, std::uint64_t total);

}  // namespace ZYL
