// zylGetHostname, zylGetSysname, zylGetPid, zylGetCpuUsage and
// zylGetMemoryUsage.
#include "functions/system.h"

#include <string>

#include "OZKernel.h"

namespace ZYL {

namespace {

// Also the least time a CPU usage call holds its thread, since the sampling sleeps inside the
// call.
constexpr int kCpuSamplingMilliseconds = 250;
constexpr long kProbeFailed = -1;

}  // namespace

long AnswerProbedName(const Parameters& inputs, Channel& channel, const char* key,
                      const std::string& name, const char* failure) {
  // A name that is not UTF-8 cannot be written; answering success without it
  // would hide that the probe gave nothing usable.
  Parameters answer = inputs.CreateEmptyParameters();
  // The empty test comes first, so an empty name is refused without being written. The negative
  // result of the write is the only sign of a name that cannot be encoded, so it must stay
  // checked.
  if (name.empty() || answer.WriteString(key, name) < 0) {
    return channel.AnswerZYLError(kProbeFailed, VelUnicodeString(failure));
  }
  channel.AnswerSuccess(answer);
  return 0;
}

// Requires available <= total: the subtraction is unsigned and would wrap to a huge number
// otherwise. The difference becomes a double before it is multiplied by 100, so the product cannot
// overflow 64 bits. With 2000 available of 8000, 6000 * 100 / 8000 gives 75.0.
double PhysicalMemoryLoad(std::uint64_t available, std::uint64_t total) {
  if (total == 0) return 0.0;
  return static_cast<double>(total - available) * 100.0 / static_cast<double>(total);
}

long GetHostname::OnCall(const Parameters& inputs, Channel& channel) {
  return AnswerProbedName(inputs, channel, "hostname", OZ::getHostname(false),
                          "Unable to retrieve the hostname");
}

long GetSysname::OnCall(const Parameters& inputs, Channel& channel) {
  return AnswerProbedName(inputs, channel, "sysname", OZ::getSysname(),
                          "Unable to retrieve the sysname");
}

long GetPid::OnCall(const Parameters& inputs, Channel& channel) {
  const int pid = OZ::getPid();
  // No process id is answered as 0: that value is taken as the probe's failure.
  if (pid == 0) {
    return channel.AnswerZYLError(kProbeFailed,
                                  VelUnicodeString("Unable to retrieve the current process pid"));
  }
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteInt32("pid", pid);
  channel.AnswerSuccess(answer);
  return 0;
}

long GetCpuUsage::OnCall(const Parameters& inputs, Channel& channel) {
  // Made before the sleep and read after it: the usage covers the time between, so these steps
  // must keep their order.
  const OZ::Cpu cpu;
  OZ::sleep(kCpuSamplingMilliseconds);
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteDouble("value", cpu.GetValue());
  channel.AnswerSuccess(answer);
  return 0;
}

long GetMemoryUsage::OnCall(const Parameters& inputs, Channel& channel) {
  // Zeros are what the answer reports for any value a probe leaves untouched; a total still at 0
  // then gives a load of 0.0 and no division by zero.
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  std::uint64_t process = 0;
  OZ::getPhysicalMemory(available, total);
  // Computed from the same reading as the two amounts answered below, so the percentage agrees
  // with them.
  const double load = PhysicalMemoryLoad(available, total);
  OZ::getProcessMemory(process);
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteUint64("availablePhysicalMemory", available);
  answer.WriteUint64("totalPhysicalMemory", total);
  answer.WriteDouble("physicalMemoryLoadInPercent", load);
  answer.WriteUint64("processMemory", process);
  channel.AnswerSuccess(answer);
  return 0;
}

}  // namespace ZYL
