// Where the one answer of a remote call goes: the caller node's
// continuations, or a host's sink for a call of its own.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "remote/remote_node_ref.h"
#include "remote/wire.h"
#include "zyl/callbacks.h"
#include "zylplatform/channel_sink.h"
#include "zylruntime/network.h"

namespace zylruntime::remote {

class Receiver {
 public:
  virtual ~Receiver() = default;
  // Exactly once per accepted call, after Call returned.
  virtual void Deliver(RemoteAnswer answer) = 0;
  // Events of a host's own call, before its answer.
  virtual void OnEvent(const std::string& name, const ZYL::Parameters& record);
  // False once whoever waits for the answer has been interrupted: the callee
  // is told to give the call up. Thread-safe; asked until Deliver.
  virtual bool Wanted() const { return true; }
};

// Runs one of the continuations, tells the trace hook, then lets go of both.
class ContinuationReceiver final : public Receiver {
 public:
  // `parent`: the call that made this one, while it ran; none for a call
  // made from a continuation or a timer.
  ContinuationReceiver(const ZYL::Callbacks& callbacks, const std::string& caller,
                       std::weak_ptr<const ChannelSink> parent,
                       std::shared_ptr<const RemoteNodeRef> callee, std::string function,
                       int version, const TraceHook* trace)
      : callbacks_(callbacks),
        caller_(caller),
        parent_(std::move(parent)),
        callee_(std::move(callee)),
        function_(std::move(function)),
        version_(version),
        trace_(trace) {}
  void Deliver(RemoteAnswer answer) override;
  bool Wanted() const override;

 private:
  std::optional<ZYL::Callbacks> callbacks_;
  const std::string& caller_;  // the caller node's own name, which outlives its calls
  const std::weak_ptr<const ChannelSink> parent_;
  const std::shared_ptr<const RemoteNodeRef> callee_;
  const std::string function_;
  const int version_;
  const TraceHook* const trace_;  // null or empty: no tracing
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// A host's own call: the sink hears the events and the answer; the status
// promise receives what the callee's OnCall returned.
class SinkReceiver final : public Receiver {
 public:
  explicit SinkReceiver(std::shared_ptr<ChannelSink> sink) : sink_(std::move(sink)) {}
  std::future<long> status() { return status_.get_future(); }
  void Deliver(RemoteAnswer answer) override;
  void OnEvent(const std::string& name, const ZYL::Parameters& record) override;
  bool Wanted() const override { return !sink_->IsInterrupted(); }

 private:
  const std::shared_ptr<ChannelSink> sink_;
  std::promise<long> status_;
};

}  // namespace zylruntime::remote
