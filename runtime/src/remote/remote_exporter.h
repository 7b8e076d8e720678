// The callee's side: serves this host's nodes on their call subjects, one
// subscription for all of them, with an admission limit per node, and
// announces them in heartbeats, one per pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "remote/record_parts.h"
#include "remote/subjects.h"
#include "remote/transport.h"
#include "remote/who_limit.h"
#include "zylruntime/remote_options.h"

namespace zylruntime {
class Directory;
}

namespace zylruntime::remote {

class NatsConnection;

class RemoteExporter {
 public:
  // `directory` holds the nodes served; all outlive the exporter. Inputs in
  // parts are put back together within `budget` (null: one of its own).
  RemoteExporter(NatsConnection& connection, const Subjects& subjects, std::string host,
                 std::string incarnation, Directory& directory, const RemoteOptions& options,
                 std::shared_ptr<AssemblyBudget> budget = nullptr);
  RemoteExporter(const RemoteExporter&) = delete;
  RemoteExporter& operator=(const RemoteExporter&) = delete;

  // Subscribes to this incarnation's calls and to discovery.
  bool Start(std::string* error);

  // A call to one of this host's nodes: handed to the node's workers, or
  // answered at once (no such node, stopping, busy, inputs not a record).
  // A call whose reply subject is no caller's inbox is dropped unanswered:
  // answering it would publish in this host's name wherever the caller chose.
  // Inputs in parts are served once whole (remote_exporter_parts.cc).
  void OnCall(const InMessage& message);
  // A discovery question: the pool's heartbeat (every pool's for "*"), at
  // most once a heartbeat period per pool.
  void OnWho(const InMessage& message);
  // Publishes a heartbeat for every pool with a node here, and drops the
  // inputs in parts whose call's deadline passed before they were whole.
  void Beat();
  // True once after a node's status changed since the last heartbeat.
  bool TakeStatusChange() { return status_changed_.exchange(false); }
  void NoteStatusChange() { status_changed_.store(true); }

  void AddStats(RemoteStats& stats) const;

 private:
  class ReplySink;
  // The heartbeats of the pools with a node here that `wanted` accepts.
  void Beat(const std::function<bool(const std::string& pool)>& wanted);
  // The queued and running calls of one node, for the admission limit.
  std::shared_ptr<std::atomic<int>> CounterOf(const std::string& node);
  void AnswerAtOnce(const std::string& reply, long code, const std::string& text);
  void OnCallPart(const InMessage& part);

  NatsConnection& connection_;
  const Subjects& subjects_;
  const std::string host_;
  const std::string incarnation_;
  Directory& directory_;
  const int max_queued_;
  WhoLimit who_limit_;
  const int max_events_;
  const std::size_t max_record_bytes_;
  const int deadline_ms_;                // the longest an assembly of inputs waits
  Assemblies<std::string> input_parts_;  // by reply subject

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<int>>, std::less<>> queued_;  // by node
  std::uint64_t seq_ = 0;                                                         // guarded

  std::atomic<bool> status_changed_{false};
  std::atomic<std::uint64_t> served_{0}, busy_{0}, foreign_replies_{0}, who_asks_{0},
      who_unanswered_{0}, events_dropped_{0}, parts_sent_{0};
};

}  // namespace zylruntime::remote
