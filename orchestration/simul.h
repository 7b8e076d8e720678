// Client simulation: one client of the pool of simulation servers.
#pragma once

#include "OZKernel.h"
#include "functions/base/function.h"
#include "zyl/simul_pool.h"

namespace ZYL {

// An empty success record, after sending one server of "ef_simulserverpool"
// the workload {"cpuUse", "ramUseInMB", "duration", "pid"} through a kernel
// node of its own and waiting "duration" seconds; the wait and the answer
// come whether or not the message could be sent.
class Simul final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// The kernel node a zylSimul call launches; it handles nothing itself.
class ClientSimulNode final : public OZ::Node {
 public:
  ClientSimulNode() : OZ::Node("ClientSimul") {}
  ~ClientSimulNode() override = default;
};

}  // namespace ZYL
