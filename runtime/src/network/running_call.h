// The call a worker is running, for the calls it makes meanwhile: a call to
// another host is cancelled there once the call that made it is interrupted.
#pragma once

#include <memory>

#include "network/call_task.h"

namespace zylruntime {

// The call running on this thread, if any: held weakly, since the calls it
// makes may outlive it.
std::weak_ptr<const zylplatform::ChannelSink> RunningCall();

// Marks `call` as running on this thread for the scope's lifetime.
class RunningCallScope {
 public:
  explicit RunningCallScope(NodeCall& call);
  ~RunningCallScope();
  RunningCallScope(const RunningCallScope&) = delete;
  RunningCallScope& operator=(const RunningCallScope&) = delete;

 private:
  NodeCall* const outer_;
};

}  // namespace zylruntime
