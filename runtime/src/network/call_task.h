// One call on its way to a node and then running there. What it runs, with
// what, and where its answer goes live in one object, the sink of the call's
// channel, so that a call costs one allocation and its hand-off between
// threads moves as few cache lines as possible.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zyl/channel.h"
#include "zyl/function_interface.h"
#include "zyl/parameters.h"
#include "zylplatform/channel_sink.h"

namespace zylruntime {

// A function's name as a call names it: the callee's own copy when it has
// the function, else a copy of what the caller asked for.
struct FunctionLabel {
  const std::string& text() const { return known != nullptr ? *known : *unknown; }
  const std::string* known = nullptr;          // outlives every call
  std::shared_ptr<const std::string> unknown;  // only for a function the callee lacks
};

// Why a call taken from the queue is answered instead of run.
struct NotRun {
  long code;
  std::string text;
};

// The callee's side of one call: its function and inputs, and, as the sink
// of its channel, where the answer goes. Always owned by a shared_ptr: the
// calls it makes while it runs hold it weakly, to learn of its interruption.
class NodeCall : public zylplatform::ChannelSink, public std::enable_shared_from_this<NodeCall> {
 public:
  NodeCall(ZYL::FunctionInterface* function, FunctionLabel name, int version,
           const ZYL::Parameters& inputs)
      : function_(function), name_(std::move(name)), version_(version), inputs_(inputs) {}

  ZYL::FunctionInterface* function() const { return function_; }  // null: no such function
  const FunctionLabel& name() const { return name_; }
  int version() const { return version_; }
  const ZYL::Parameters& inputs() const { return inputs_; }

  // Asked once, as a worker takes the call: a reason not to run it (its
  // caller gave up, or its deadline passed while it was queued).
  virtual std::optional<NotRun> WhyNotRun() { return std::nullopt; }

  // OnCall has returned `status`; the inputs are no longer needed.
  virtual void Returned(long status) {
    static_cast<void>(status);
    inputs_ = ZYL::Parameters();
  }

 private:
  friend class CallQueue;
  ZYL::FunctionInterface* const function_;
  const FunctionLabel name_;
  const int version_;
  ZYL::Parameters inputs_;
  // While queued: the queue's link, and the callee's end of the channel.
  NodeCall* next_ = nullptr;
  std::optional<ZYL::Channel> queued_channel_;
};

// A call taken to run (or to answer): the callee's end of the channel, and
// the call, which lives at least as long as the channel.
struct CallTask {
  ZYL::Channel channel;
  NodeCall* call;
};

// Calls in the order queued, linked through the calls themselves: pushing and
// popping touch no memory but the call's and the queue's two ends.
class CallQueue {
 public:
  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  // Calls still queued are let go of: their channels are released.
  ~CallQueue() {
    while (!empty()) Pop();
  }

  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }

  void Push(CallTask task) {
    NodeCall* call = task.call;
    // The call holds its own channel while queued: nothing else does.
    call->queued_channel_.emplace(std::move(task.channel));
    call->next_ = nullptr;
    (head_ == nullptr ? head_ : tail_->next_) = call;
    tail_ = call;
    ++size_;
  }
  // REQUIRES: not empty.
  CallTask Pop() {
    NodeCall* call = head_;
    head_ = call->next_;
    if (head_ == nullptr) tail_ = nullptr;
    --size_;
    CallTask task{std::move(*call->queued_channel_), call};
    call->queued_channel_.reset();
    return task;
  }
  void Swap(CallQueue& other) {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(size_, other.size_);
  }

 private:
  NodeCall* head_ = nullptr;
  NodeCall* tail_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zylruntime
