// The caller's view of the pools on other hosts, from their heartbeats: per
// pool and host incarnation, the nodes and their status. A host unheard for
// its own expiry (the period and beats its heartbeats state) is suspect: it
// leaves Select, keeps the calls it holds, and is asked whether it is still
// there. It is gone, and so are the calls waiting on its nodes, once the
// server says nobody listens on its subjects, or after the grace; heard
// again, it is selected again. A host's heartbeat holds all its pools: the
// host is judged once, whatever it serves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "network/remote_hooks.h"
#include "remote/remote_calls.h"
#include "remote/remote_node_ref.h"
#include "remote/subjects.h"
#include "remote/transport.h"
#include "zylruntime/remote_options.h"

namespace zylruntime::remote {

// What Select goes round (network/remote_hooks.h): the selectable members
// of a pool at one moment, ordered by host, incarnation and node.
using zylruntime::LiveMembers;

class RemoteDirectory {
 public:
  // `own_incarnation`'s heartbeats are this process's own and ignored.
  // `on_added` runs, outside any lock, when a live member appears.
  // `listen` runs once, outside any lock, before the first question this
  // directory asks (a Select of a pool, a lookup of a node): until then
  // this process need hear no heartbeat.
  RemoteDirectory(Transport& transport, const Subjects& subjects, std::string own_incarnation,
                  RemoteCalls& calls, const RemoteOptions& options, std::function<void()> on_added,
                  std::function<void()> listen = {});

  // A heartbeat from another host. One that is not whole or out of bounds
  // (heartbeat.h), that names another host than its subject, or that is an
  // answer (a call's reply subject can be any heartbeat's) is ignored and
  // counted.
  void OnHeartbeat(const InMessage& message);

  // The selectable members of `pool` (never null): a snapshot made again
  // only after a change, so that taking it costs the same for any pool
  // size. The first time a pool is asked for, asks its hosts to announce
  // themselves at once.
  std::shared_ptr<const LiveMembers> Live(const std::string& pool);
  // The same appended to `members`.
  void AppendLive(const std::string& pool,
                  std::vector<std::shared_ptr<const OZ::NodeRef>>& members);

  // The member named "host/node", live or not; null when unknown.
  std::shared_ptr<RemoteNodeRef> Find(const std::string& label) const;
  // Why "host/node" is unknown when its host was heard and is gone: "host
  // B's last heartbeat was 3.2 s ago"; empty when it never was (or so long
  // ago or so many hosts since that it is forgotten).
  std::string WhyUnknown(const std::string& label) const;

  // Makes the hosts unheard for their expiry suspect and probes them, once
  // a period; drops those suspect past the grace: their nodes are gone and
  // the calls waiting on them answered zylError 6.
  void Expire();
  // Whether Expire has a host to judge now.
  bool AnyDue() const;

  // This process was away until `woken` (stopped, swapped out, its machine
  // paused): a host is judged only once unheard for a whole expiry since.
  void JudgeFrom(std::chrono::steady_clock::time_point woken);
  // This process's own connection is down: it hears nobody, so it judges no
  // host until the connection is back (then as JudgeFrom that moment).
  void LinkLost();
  void LinkBack();

  // When a host incarnation was last heard of for the first time (the
  // epoch when none was).
  std::chrono::steady_clock::time_point LastNewHost() const {
    return Clock::time_point(Clock::duration(last_new_.load(std::memory_order_acquire)));
  }
  // Runs `listen` now if it has not run.
  void Listen();
  // Whether `listen` has run: heartbeats are heard.
  bool Listening() const { return listening_.load(std::memory_order_acquire); }

  void AddStats(RemoteStats& stats) const;

  // Gone hosts remembered for WhyUnknown: at most this many, this long.
  static constexpr std::size_t kMaxGoneHosts = 1024;
  static constexpr std::chrono::minutes kGoneMemory{10};
  // Nodes one host incarnation may announce: more are ignored and counted.
  static constexpr std::size_t kMaxNodesPerHost = 16384;

 private:
  using Clock = std::chrono::steady_clock;
  struct HostEntry {
    std::string host;
    Clock::time_point last_heard;
    Clock::duration expiry{};  // its own, or this process's when it states none
    bool suspect = false;
    Clock::time_point suspect_since;
    Clock::time_point probed;
    // When a probe first found nobody listening, since it was last heard;
    // none yet: the epoch.
    Clock::time_point nobody_since;
    std::map<std::string, std::shared_ptr<RemoteNodeRef>> nodes;  // by node name
  };
  // A pool's members by "host incarnation" then node, and its snapshot for
  // Select; `live` null: to be made again.
  struct PoolEntry {
    std::map<std::string, std::map<std::string, std::shared_ptr<RemoteNodeRef>>> members;
    std::shared_ptr<const LiveMembers> live;
  };

  // Runs `listen_` once; true the first time.
  bool StartListening() const;
  void Lose(const HostEntry& entry);
  // Under mutex_: takes the host out of its pools and remembers it gone.
  void DropLocked(const std::string& key, const HostEntry& entry);
  // Under mutex_: the pools of `entry`'s nodes need new snapshots.
  void ChangedLocked(const HostEntry& entry);
  // The server says nobody listens: drops the host if it is still suspect
  // and nobody has listened for a while: a host whose server dropped it
  // (its pings lost on a lossy link) is back within moments, with the
  // answers it held.
  void NobodyThere(const std::string& key);

  Transport& transport_;
  const Subjects& subjects_;
  const std::string own_incarnation_;
  RemoteCalls& calls_;
  const RemoteOptions& options_;
  const std::function<void()> on_added_;
  const std::function<void()> listen_;
  const Clock::duration expiry_;
  const Clock::duration grace_;
  const Clock::duration period_;  // how often a suspect host is probed

  mutable std::mutex mutex_;
  // Guarded by mutex_: keyed by "host incarnation": two processes that
  // share a host name stay apart.
  std::map<std::string, HostEntry> hosts_;
  std::map<std::string, PoolEntry, std::less<>> pools_;
  std::set<std::string, std::less<>> asked_;  // pools asked "who"
  // Hosts dropped, by name: when last heard; and the order they went in.
  std::map<std::string, Clock::time_point, std::less<>> gone_;
  std::deque<std::pair<std::string, Clock::time_point>> gone_order_;
  Clock::time_point judged_from_{};
  bool link_lost_ = false;

  mutable std::once_flag listen_once_;
  mutable std::atomic<bool> listening_{false};
  std::atomic<std::uint64_t> bad_{0}, suspected_{0};
  std::atomic<Clock::rep> last_new_{0};
};

}  // namespace zylruntime::remote
