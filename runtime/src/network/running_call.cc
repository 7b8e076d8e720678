// The running call of each worker thread.
#include "network/running_call.h"

namespace zylruntime {

namespace {

// A plain pointer: marking costs nothing on the path of local calls; only a
// call to another host makes a weak reference of it.
thread_local NodeCall* running = nullptr;

}  // namespace

std::weak_ptr<const zylplatform::ChannelSink> RunningCall() {
  if (running == nullptr) return {};
  return running->weak_from_this();
}

RunningCallScope::RunningCallScope(NodeCall& call) : outer_(running) { running = &call; }

RunningCallScope::~RunningCallScope() { running = outer_; }

}  // namespace zylruntime
