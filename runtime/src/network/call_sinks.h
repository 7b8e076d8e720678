// The callee's side of a call's channel: where its answer, events and release
// go. Calls between nodes end in the caller's continuations; a host's own
// calls end in the host's sink.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "network/call_task.h"
#include "network/node_handle.h"
#include "zyl/callbacks.h"
#include "zylplatform/channel_sink.h"
#include "zylruntime/network.h"

namespace zylruntime {

// Runs exactly one of the caller's continuations for an accepted call, never
// before ZYL::Node::Call has returned, then lets go of both. A zylError
// answer, or a release without an answer, reaches the error continuation as
// {"errorCode", "error"}.
class ContinuationSink final : public ChannelSink {
 public:
  ContinuationSink(const ZYL::Callbacks& callbacks, const std::string& caller,
                   std::shared_ptr<const NodeHandle> callee, FunctionLabel function, int version,
                   const TraceHook* trace);

  // Call's outcome, told by Call as its last act. A refused call runs no
  // continuation: the channel of its dropped task is released unheard.
  void Accepted() { phase_.store(kReturned, std::memory_order_release); }
  void Refused() { phase_.store(kRefused, std::memory_order_release); }

  void OnAnswer(Answer answer) override;
  // Nobody listens to events of calls between nodes.
  long OnEvent(const VelUnicodeString&, const ZYL::Parameters&) override { return 0; }
  void OnReleasedUnanswered() override;
  bool IsInterrupted() const override { return !callee_->IsRunning(); }

 private:
  enum Phase { kCalling, kReturned, kRefused };
  void Deliver(bool success, const ZYL::Parameters& record, std::optional<AnswerKind> kind);

  std::optional<ZYL::Callbacks> callbacks_;
  const std::string& caller_;  // the caller's own name, which outlives its calls
  const std::shared_ptr<const NodeHandle> callee_;
  const FunctionLabel function_;
  const int version_;
  const TraceHook* const trace_;  // null: no tracing
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<int> phase_{kCalling};
};

// Passes everything on to a host's sink; the channel also reads as
// interrupted once the callee stops.
class ForwardingSink final : public ChannelSink {
 public:
  ForwardingSink(std::shared_ptr<ChannelSink> inner, std::shared_ptr<const NodeHandle> callee)
      : inner_(std::move(inner)), callee_(std::move(callee)) {}
  void OnAnswer(Answer answer) override { inner_->OnAnswer(std::move(answer)); }
  long OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) override {
    return inner_->OnEvent(name, record);
  }
  void OnReleasedUnanswered() override { inner_->OnReleasedUnanswered(); }
  bool IsInterrupted() const override { return !callee_->IsRunning() || inner_->IsInterrupted(); }

 private:
  const std::shared_ptr<ChannelSink> inner_;
  const std::shared_ptr<const NodeHandle> callee_;
};

}  // namespace zylruntime
