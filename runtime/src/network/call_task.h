// One call queued on a node: the function object, a copy of the inputs and the
// callee's end of the channel.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "zyl/channel.h"
#include "zyl/function_interface.h"
#include "zyl/parameters.h"
#include "zylruntime/network.h"

namespace zylruntime {

// A function's name as a call names it: the callee's own copy when it has
// the function, else a copy of what the caller asked for.
struct FunctionLabel {
  const std::string& text() const { return known != nullptr ? *known : unknown; }
  const std::string* known = nullptr;  // outlives every call
  std::string unknown;
};

struct CallTask {
  CallTask(ZYL::Channel call_channel, const ZYL::Parameters& call_inputs)
      : inputs(call_inputs), channel(std::move(call_channel)) {}
  CallTask(CallTask&&) noexcept = default;
  CallTask& operator=(CallTask&&) noexcept = default;
  // A task dropped before it ran still ends its host's wait.
  ~CallTask() {
    if (status) status->set_value(kCallRefused);
  }

  ZYL::FunctionInterface* function = nullptr;  // null: the node has no such function
  FunctionLabel name;
  int version = 0;
  ZYL::Parameters inputs;
  ZYL::Channel channel;
  // For a host's Invoke: receives what OnCall returned.
  std::unique_ptr<std::promise<long>> status;
};

}  // namespace zylruntime
