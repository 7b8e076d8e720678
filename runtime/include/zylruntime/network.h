// For hosts: an in-process network of named nodes in pools. Each node loads the
// function module, owns its pool data and function objects, and runs calls on
// worker threads of its own, several at once. Calls between nodes go through
// ZYL::Node::Call; a host makes calls of its own with Invoke.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zyl/node.h"
#include "zyl/parameters.h"
#include "zylplatform/channel_sink.h"
#include "zylruntime/remote_options.h"
#include "zylruntime/spin_wait.h"

namespace zylruntime {

// What a call's channel tells its host, from the platform's host side.
using zylplatform::Answer;
using zylplatform::AnswerKind;
using zylplatform::ChannelSink;
using zylplatform::MakeChannel;
using zylplatform::ZYLErrorRecord;

struct FunctionName {
  std::string name;
  int version = 0;
};

// One call between nodes, as the trace hook hears of it when its answer comes.
struct CallTrace {
  const std::string& caller;  // node names
  const std::string& callee;
  const std::string& function;
  int version;
  std::optional<AnswerKind> answer;               // none: the channel was released unanswered
  const ZYL::Parameters& record;                  // what the caller's continuation receives
  std::chrono::steady_clock::time_point started;  // when the caller made the call
};

// Runs on the thread that delivers the answer, possibly on many at once.
using TraceHook = std::function<void(const CallTrace&)>;

// A call's version that reaches the callee's only version of the function;
// it reaches nothing when the callee has several.
inline constexpr int kOnlyVersion = -1;

// The status of a call that the network refuses: no call was made.
inline constexpr long kCallRefused = -1;

// The zylError codes the network answers on its own.
inline constexpr long kNoSuchFunction = 1;    // the callee has no such function
inline constexpr long kNoAnswer = 2;          // the callee returned and let go of the
                                              // channel without answering
inline constexpr long kStoppedBeforeRun = 3;  // the callee stopped before the call ran
inline constexpr long kFunctionFailed = 4;    // OnCall threw
// Remote nodes only (remote_options.h):
inline constexpr long kDeadlinePassed = 5;  // no answer within the call's deadline
inline constexpr long kNodeGone = 6;        // no responders, or its heartbeats stopped
inline constexpr long kRecordTooLarge = 7;  // inputs or answer larger than a message
inline constexpr long kNotARecord = 8;      // inputs or answer not record text
inline constexpr long kCalleeBusy = 9;      // the callee's admission limit was reached
inline constexpr long kNotSent = 10;        // the call could not go out (the connection's
                                            // reconnect buffer was full, or the network
                                            // shut down): it never ran
inline constexpr long kCancelled = 11;      // its caller gave up on it, or is gone, before
                                            // the callee started it: it never ran

class Network {
 public:
  // Loads the module at `module_path`, whose exports are named after
  // `module_name` ("CFI_<module_name>_<function><version>", "CPD_<module_name>"
  // ...), and which offers `functions`. Null, with `error` set, when the
  // module, its pool-data exports or the exports of one of `functions` cannot
  // be loaded.
  static std::unique_ptr<Network> Create(const std::string& module_path,
                                         const std::string& module_name,
                                         std::vector<FunctionName> functions, std::string* error);
  // The same, with pools that span every host on the NATS servers of
  // `remote`: nodes named "host/node" are reached there, and this host's
  // nodes answer calls from the others. Null, with `error` set, also when
  // the servers cannot be reached.
  static std::unique_ptr<Network> Create(const std::string& module_path,
                                         const std::string& module_name,
                                         std::vector<FunctionName> functions,
                                         const RemoteOptions& remote, std::string* error);
  // Shuts down, then unloads the module.
  virtual ~Network();

  // Hears of every call between nodes. REQUIRES: no node added yet.
  virtual void SetTraceHook(TraceHook hook) = 0;

  // Adds a running node named `name` to `pool`; false when the name is taken,
  // the network is shut down, on a network across hosts when a name is empty
  // or longer than kMaxRemoteNameBytes, or when the module's CPD_ or a
  // factory throws (an allocation failure) while the node is made: `error`,
  // when given, then names the export and what it threw, and what it had
  // made is deleted again.
  virtual bool AddNode(const std::string& name, const std::string& pool, std::string* error) = 0;
  bool AddNode(const std::string& name, const std::string& pool) {
    return AddNode(name, pool, nullptr);
  }

  // Runs `function` of `version` with `inputs` on a worker thread of node
  // `node` and returns what OnCall returned, once it has returned; answers and
  // events go to `sink`, possibly later. An unknown function gets a zylError
  // answer (kNoSuchFunction) and kCallRefused. An unknown, stopping or
  // stopped node: kCallRefused, and `sink` hears OnReleasedUnanswered only.
  long Invoke(const std::string& node, const std::string& function, int version,
              const ZYL::Parameters& inputs, std::shared_ptr<ChannelSink> sink) {
    std::future<long> status = Start(node, function, version, inputs, std::move(sink));
    // Most calls end within microseconds: a short spin saves parking.
    SpinUntil([&status] {
      return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    return status.get();
  }
  // The same without waiting for OnCall: the future receives its status.
  virtual std::future<long> Start(const std::string& node, const std::string& function, int version,
                                  const ZYL::Parameters& inputs,
                                  std::shared_ptr<ChannelSink> sink) = 0;

  // The node as the module sees it, for making calls between nodes from
  // outside (tests, benchmarks); null when unknown. Valid until destruction.
  virtual ZYL::Node* FindNode(const std::string& name) = 0;

  // 0 unknown, 1 running, 2 stopping or stopped.
  virtual long NodeStatus(const std::string& name) = 0;
  // Why node `name` ("host/node") is unknown when its host was seen and is
  // gone: "host B's last heartbeat was 3.2 s ago"; empty otherwise.
  virtual std::string WhyUnknown(const std::string& name) const {
    (void)name;
    return {};
  }

  // Waits until node `name` has stopped, its calls have ended and it has
  // deleted its function objects and pool data; false on time-out (negative:
  // no limit) or when the node is unknown.
  virtual bool WaitUntilStopped(const std::string& name, int timeout_ms) = 0;

  // What the network across hosts counted; zeros without one.
  virtual RemoteStats GetRemoteStats() const { return {}; }
  // Waits up to `timeout_ms` until the node "host/node" on another host is
  // known; false at once without a network across hosts.
  virtual bool WaitForRemoteNode(const std::string& name, int timeout_ms) {
    (void)name;
    (void)timeout_ms;
    return false;
  }

  // Stops every node, waits for their running calls (which see their channels
  // interrupted) and deletes their function objects and pool data. Calls still
  // queued get a zylError answer. Idempotent.
  virtual void Shutdown() = 0;
};

}  // namespace zylruntime
