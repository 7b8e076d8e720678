// The two kinds of call a node runs, told apart by where their answers,
// events and release go: calls between nodes end in the caller's
// continuations; a host's own calls end in the host's sink.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "network/call_task.h"
#include "network/node_handle.h"
#include "network/pending_call.h"
#include "zyl/callbacks.h"
#include "zylplatform/channel_sink.h"
#include "zylruntime/network.h"

namespace zylruntime {

// Runs the success or the error continuation with `record`, then lets go of
// both.
void RunContinuation(std::optional<ZYL::Callbacks>& callbacks, bool success,
                     const ZYL::Parameters& record);

// A call between nodes. Runs exactly one of the caller's continuations for
// an accepted call, never before ZYL::Node::Call has returned, then lets go
// of both. A zylError answer, or a release without an answer, reaches the
// error continuation as {"errorCode", "error"}.
class ContinuationCall final : public NodeCall {
 public:
  // `caller`, `callee` and `trace` (null: no tracing) outlive every call:
  // the network keeps them until it is destroyed, after its last call.
  ContinuationCall(ZYL::FunctionInterface* function, FunctionLabel name, int version,
                   const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks,
                   const std::string& caller, const NodeHandle& callee, const TraceHook* trace)
      : NodeCall(function, std::move(name), version, inputs),
        callbacks_(callbacks),
        caller_(caller),
        callee_(callee),
        trace_(trace),
        started_(trace != nullptr ? std::chrono::steady_clock::now()
                                  : std::chrono::steady_clock::time_point()) {}

  // Call's outcome, told by Call as its last act. A refused call runs no
  // continuation: the channel of its dropped task is released unheard. The
  // worker never settles before it: it waits for Call's last instructions.
  void Accepted() { promise_.Accept(); }
  void Refused() { promise_.Refuse(); }

  void OnAnswer(Answer answer) override;
  // Nobody listens to events of calls between nodes.
  long OnEvent(const VelUnicodeString&, const ZYL::Parameters&) override { return 0; }
  void OnReleasedUnanswered() override;
  bool IsInterrupted() const override { return !callee_.IsRunning(); }

 private:
  void Deliver(bool success, const ZYL::Parameters& record, std::optional<AnswerKind> kind);

  std::optional<ZYL::Callbacks> callbacks_;
  const std::string& caller_;
  const NodeHandle& callee_;
  const TraceHook* const trace_;
  // When the call was made, for the trace only: reading the clock costs.
  const std::chrono::steady_clock::time_point started_;
  PendingCall<> promise_;
};

// What a host's call may tell its host beyond the sink, both on the worker
// (either may be empty):
struct HostCallHooks {
  // Whether to run the call at all, asked as a worker takes it.
  std::function<std::optional<NotRun>()> before_run;
  // OnCall's status, before the future and before the worker lets go of the
  // channel.
  std::function<void(long)> returned;
};

// A host's call: passes everything on to the host's sink, whose channel also
// reads as interrupted once the callee stops, and hands what OnCall returned
// to the host's future (kCallRefused for a call that never ran).
class HostCall final : public NodeCall {
 public:
  HostCall(ZYL::FunctionInterface* function, FunctionLabel name, int version,
           const ZYL::Parameters& inputs, std::shared_ptr<ChannelSink> inner,
           const NodeHandle& callee, HostCallHooks hooks = {})
      : NodeCall(function, std::move(name), version, inputs),
        inner_(std::move(inner)),
        callee_(callee),
        hooks_(std::move(hooks)) {}
  ~HostCall() override {
    if (!returned_) status_.set_value(kCallRefused);
  }

  std::future<long> TakeStatus() { return status_.get_future(); }
  void Returned(long status) override {
    NodeCall::Returned(status);
    returned_ = true;
    if (hooks_.returned) hooks_.returned(status);
    status_.set_value(status);
  }

  std::optional<NotRun> WhyNotRun() override {
    return hooks_.before_run ? hooks_.before_run() : std::nullopt;
  }
  void OnAnswer(Answer answer) override { inner_->OnAnswer(std::move(answer)); }
  long OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) override {
    return inner_->OnEvent(name, record);
  }
  void OnReleasedUnanswered() override { inner_->OnReleasedUnanswered(); }
  bool IsInterrupted() const override { return !callee_.IsRunning() || inner_->IsInterrupted(); }

 private:
  const std::shared_ptr<ChannelSink> inner_;
  const NodeHandle& callee_;
  const HostCallHooks hooks_;
  std::promise<long> status_;
  bool returned_ = false;  // set on the worker that ran the call, before any release
};

}  // namespace zylruntime
