// The network across hosts as one part of a host's network: the connection,
// the caller's calls and view of the pools, the exporter of this host's
// nodes, and the thread that beats and expires.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "network/remote_hooks.h"
#include "remote/nats_connection.h"
#include "remote/remote_calls.h"
#include "remote/remote_directory.h"
#include "remote/remote_exporter.h"
#include "remote/service_responder.h"
#include "remote/simul_client.h"
#include "remote/subjects.h"
#include "zylruntime/network.h"

namespace zylruntime {
class Directory;
}

namespace zylruntime::remote {

class RemoteNetwork final : public RemoteHost {
 public:
  // Connects and subscribes; null with `error` set. `directory` and `trace`
  // outlive the result; Shutdown must come before the directory's nodes go.
  static std::unique_ptr<RemoteNetwork> Start(const RemoteOptions& options, Directory& directory,
                                              const TraceHook* trace, std::string* error);
  ~RemoteNetwork() override;

  bool MayServe(const std::string& node, const std::string& pool) const override;
  void NodeAdded() override;

  // RemoteHooks
  std::shared_ptr<const LiveMembers> Live(const std::string& pool) override;
  void Discover() override;
  long Call(const std::string& caller, std::weak_ptr<const ChannelSink> parent,
            const OZ::NodeId& id, const VelUnicodeString& function, int version,
            const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks) override;

  // RemoteHost
  std::optional<std::future<long>> StartHostCall(const std::string& label,
                                                 const std::string& function, int version,
                                                 const ZYL::Parameters& inputs,
                                                 const std::shared_ptr<ChannelSink>& sink) override;
  long NodeStatus(const std::string& label) const override;
  std::string WhyUnknown(const std::string& label) const override;
  bool WaitForNode(const std::string& label, int timeout_ms) override;
  // Calls made after it are still answered (zylError 10) until destruction.
  void Shutdown() override;
  RemoteStats Stats() const override;
  const std::string& host() const { return host_; }

 private:
  RemoteNetwork(const RemoteOptions& options, Directory& directory, const TraceHook* trace);
  void BeatLoop();
  // After asking every pool at `asked`: waits until no new host has
  // answered for a heartbeat period past the slowest answer (the server's
  // `round_trip` at least), at most connect_timeout_ms from asking.
  void WaitForDiscovery(std::chrono::steady_clock::time_point asked,
                        std::chrono::steady_clock::duration round_trip);
  // Answers the services protocol for this host's nodes; a server that
  // refuses its subscription is logged, and the host serves anyway.
  void AnswerServices();

  const RemoteOptions options_;
  Directory& directory_;
  const TraceHook* const trace_;
  const Subjects subjects_;
  const std::string host_;
  const std::string incarnation_;
  std::unique_ptr<NatsConnection> connection_;
  std::unique_ptr<RemoteCalls> calls_;
  std::unique_ptr<RemoteDirectory> pools_;
  std::unique_ptr<RemoteExporter> exporter_;    // null when serving nothing
  std::shared_ptr<SimulClient> simul_;          // the process's simulation remote
  const std::string started_;                   // RFC 3339, for the services protocol
  std::unique_ptr<ServiceResponder> services_;  // null when serving nothing

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;  // guarded by mutex_
  bool nudged_ = false;    // guarded by mutex_: a node added, to announce now
  std::thread beats_;
  bool shut_down_ = false;
  std::atomic<bool> closed_{false};  // no more members for Select
  std::once_flag discovered_;        // every live host heard once, from the first Select
};

}  // namespace zylruntime::remote
