// The callee's side: serves this host's nodes on their call subjects, one
// subscription for all of them, with an admission limit per node, and
// announces them in one heartbeat for all their pools.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "remote/endpoint_counters.h"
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
struct EndpointState;
struct CallHeaders;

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
  // A discovery question for a pool served here (or "*", every pool): the
  // heartbeat, at most once a heartbeat period whatever was asked.
  void OnWho(const InMessage& message);
  // Publishes the heartbeat of every node here, and drops the
  // inputs in parts whose call's deadline passed before they were whole.
  void Beat();
  // Gives up the calls of each caller that said it waits and has been
  // silent past its expiry since; none while this host's link is down.
  void ExpireCallers(std::chrono::steady_clock::time_point now);
  // Every caller counts as heard `now`: this host was not listening (it
  // woke late, or its link was down). `link_up`: whether it listens again.
  void ForgiveCallers(std::chrono::steady_clock::time_point now, bool link_up);
  // True once after a node's status changed since the last heartbeat.
  bool TakeStatusChange() { return status_changed_.exchange(false); }
  void NoteStatusChange() { status_changed_.store(true); }

  void AddStats(RemoteStats& stats) const;
  // This host's nodes as endpoints of the services protocol, with what each
  // served to other hosts, in the directory's order.
  std::vector<EndpointState> Endpoints() const;

 private:
  class ReplySink;
  // One node's calls from other hosts, for admission.
  struct NodeLoad {
    std::atomic<int> queued{0};        // queued and running
    std::atomic<long long> run_us{0};  // how long calls ran lately; 0: none yet
    EndpointCounters counters;         // for the services protocol
    void NoteRun(std::chrono::steady_clock::duration ran);
  };
  // A caller process with calls here, by its inbox.
  struct Caller {
    int calls = 0;
    int period_ms = 0;  // how often it says it waits; 0: it never has
    std::chrono::steady_clock::time_point heard;
    bool gone = false;
  };
  void Remember(const std::shared_ptr<ReplySink>& sink);
  void Forget(const std::string& reply);
  void CancelCall(std::string_view reply);
  void HeardCaller(const InMessage& message);
  // The heartbeat of every node here, pool by pool.
  void Announce();
  std::shared_ptr<NodeLoad> LoadOf(const std::string& node);
  void AnswerAtOnce(const std::string& reply, long code, const std::string& text);
  // The same for a call to `node`, counted as its request and error.
  void AnswerNodeAtOnce(const std::string& node, const std::string& reply, long code,
                        const std::string& text);
  // Tells the events of a call refused busy.
  void TellBusy(const CallHeaders& call, const std::string& node, const std::string& pool,
                const std::string& text, int queued);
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

  const std::chrono::steady_clock::duration caller_expiry_;
  const int expiry_beats_;
  const int period_ms_;  // of this host's heartbeats
  const int workers_;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::map<std::string, std::shared_ptr<NodeLoad>, std::less<>> loads_;  // by node
  std::uint64_t seq_ = 0;
  // The calls not yet answered, by reply subject, and their callers: hashed,
  // since every call is looked up twice under this lock, and reply subjects
  // share a long prefix that an ordered map compares at every level.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  std::unordered_map<std::string, std::weak_ptr<ReplySink>, TextHash, std::equal_to<>> calls_;
  std::unordered_map<std::string, Caller, TextHash, std::equal_to<>> callers_;
  bool link_up_ = true;

  const std::shared_ptr<RemoteEvents> events_;  // null: nobody listens

  std::atomic<bool> status_changed_{false};
  std::atomic<std::uint64_t> served_{0}, busy_{0}, foreign_replies_{0}, who_asks_{0},
      who_unanswered_{0}, events_dropped_{0}, cancelled_{0}, not_started_{0}, parts_sent_{0};
};

}  // namespace zylruntime::remote
