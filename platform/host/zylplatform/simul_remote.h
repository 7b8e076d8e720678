// For hosts on a network across hosts: where the kernel's simulation client
// finds the members of a pool and sends them its messages, in place of the
// loopback hypervisor. A host installs one for the whole process; none
// installed, the client speaks to its loopback hypervisor.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zylplatform {

// A workload travels across hosts as a call of this function, version 1,
// whose inputs are the workload message.
inline constexpr char kSimulWorkloadFunction[] = "workload";
inline constexpr int kSimulWorkloadVersion = 1;

class SimulRemote {
 public:
  virtual ~SimulRemote() = default;
  // The live members of `pool` now, by label, in the order to use them.
  virtual std::vector<std::string> LiveMembers(const std::string& pool) = 0;
  // Sends `text` to the member `label` and waits up to `timeout` for its
  // acknowledgement: 0 when it came, negative otherwise. Any thread.
  virtual long Send(const std::string& label, const std::string& text,
                    std::chrono::milliseconds timeout) = 0;
};

// Installs `remote` for the launches that follow; null goes back to loopback.
void SetSimulRemote(std::shared_ptr<SimulRemote> remote);
// Goes back to loopback when `remote` is the one installed, so that a host
// ending its network leaves another's in place.
void RemoveSimulRemote(const SimulRemote* remote);
std::shared_ptr<SimulRemote> GetSimulRemote();

}  // namespace zylplatform
