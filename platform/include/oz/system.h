// System probes of the node kernel: names of the machine, the process id, CPU
// and memory figures. All are safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <string>

namespace OZ {

// The machine's host name as the kernel reports it; with `shortName` only the
// part before its first '.'. Empty on failure.
std::string getHostname(bool shortName);

// The name of the operating system's kernel ("Linux"). Empty on failure.
std::string getSysname();

// The id of the current process; 0 on failure.
int getPid();

// CPU usage of the whole machine, all processors together, measured from the
// probe's construction to each GetValue: a percentage from 0.0 (idle) to
// 100.0 (every processor busy). Its resolution is the kernel's scheduler tick.
class Cpu {
 public:
  Cpu();
  // The usage since construction; 0.0 when no tick has passed or the
  // figures cannot be read.
  double GetValue() const;

 private:
  std::uint64_t busy_ = 0;   // ticks spent working when the probe was made
  std::uint64_t total_ = 0;  // all ticks when the probe was made
};

// Physical memory the machine has available for new work and in all, in
// bytes. False, and both 0, when the figures cannot be read.
bool getPhysicalMemory(std::uint64_t& available, std::uint64_t& total);

// Physical memory the current process occupies (its resident set), in bytes.
// False, and 0, when the figure cannot be read.
bool getProcessMemory(std::uint64_t& value);

}  // namespace OZ
