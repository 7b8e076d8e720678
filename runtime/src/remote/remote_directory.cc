// Pool members on other hosts.
#include "remote/remote_directory.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "remote/heartbeat.h"
#include "remote/wire.h"

namespace zylruntime::remote {

// Turns the heartbeats of other hosts into nodes that calls can be sent to, and takes those nodes
// out again when a host falls silent. OnHeartbeat fills two maps under mutex_: hosts by
// incarnation, and pools, whose list of selectable nodes is cached until a change sets it null.
// Live and Find read them and begin the listening on first use. Expire makes a silent host suspect
// and probes it; it is lost when the grace runs out or NobodyThere has been told long enough that
// nobody listens. Both ways end in Lose, which fails the calls still waiting.
RemoteDirectory::RemoteDirectory(Transport& transport, const Subjects& subjects,
                                 std::string own_incarnation, RemoteCalls& calls,
                                 const RemoteOptions& options, std::function<void()> on_added,
                                 std::function<void()> listen)
    : transport_(transport),
      subjects_(subjects),
      own_incarnation_(std::move(own_incarnation)),
      calls_(calls),
      options_(options),
      on_added_(std::move(on_added)),
      listen_(std::move(listen)),
      expiry_(std::chrono::milliseconds(options.heartbeat_ms * options.expiry_beats)),
      grace_(std::chrono::milliseconds(options.suspect_grace_ms)),
      period_(std::chrono::milliseconds(options.heartbeat_ms)) {}

void RemoteDirectory::OnHeartbeat(const InMessage& message) {
  std::optional<Heartbeat> heartbeat;
  if (!message.Header(kAnswerHeader)) heartbeat = ParseHeartbeat(message.data);
  if (heartbeat && heartbeat->incarnation == own_incarnation_) return;
  // The host in the subject is the one the server let publish there.
  if (!heartbeat ||
      DecodeToken(message.subject.substr(message.subject.rfind('.') + 1)) != heartbeat->host) {
    // An unreadable heartbeat, one that carries the answer header, and one whose host differs from
    // the last token of its subject all end here, before any state is touched.
    bad_.fetch_add(1, std::memory_order_relaxed);
    return;
  }

  bool added = false;
  bool too_many = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A restarted host has a new incarnation and so an entry of its own beside the old one. The
    // blank after the host is what the prefix scans in Find and WhyUnknown look for.
    const std::string key = heartbeat->host + " " + heartbeat->incarnation;
    auto [at, is_new] = hosts_.try_emplace(key);
    HostEntry& entry = at->second;
    entry.last_heard = Clock::now();
    if (is_new) {
      entry.host = heartbeat->host;
      gone_.erase(heartbeat->host);  // back: its old words would mislead
      last_new_.store(entry.last_heard.time_since_epoch().count(), std::memory_order_release);
    }
    // Judged by its own period: a host beating slower than this process is
    // not silent.
    entry.expiry = heartbeat->period_ms > 0
                       ? std::chrono::milliseconds(heartbeat->period_ms) * heartbeat->expiry_beats
                       : expiry_;
    // A heartbeat ends the run of no-responders words; the zero time means that none has come yet.
    entry.nobody_since = Clock::time_point();
    if (entry.suspect) {
      entry.suspect = false;
      for (const auto& [name, node] : entry.nodes) node->SetSuspect(false);
      ChangedLocked(entry);
      added = true;  // selectable again
    }
    for (const Heartbeat::Pool& pool : heartbeat->pools) {
      const auto deadline = std::chrono::milliseconds(
          options_.pool_deadline_ms.count(pool.name) != 0 ? options_.pool_deadline_ms.at(pool.name)
                                                          : options_.deadline_ms);
      for (const Heartbeat::Member& member : pool.nodes) {
        auto found = entry.nodes.find(member.node);
        if (found == entry.nodes.end()) {
          // A node first heard of as stopped is never selectable: skip it.
          if (member.status != RemoteNodeRef::kLive) continue;
          // Only nodes not yet known are turned away: those already here still get their status
          // below. However many are skipped, the heartbeat counts once in bad_.
          if (entry.nodes.size() >= kMaxNodesPerHost) {
            too_many = true;
            continue;
          }
          auto node = std::make_shared<RemoteNodeRef>(
              heartbeat->host, heartbeat->incarnation, member.node, pool.name,
              subjects_.Call(heartbeat->host, heartbeat->incarnation, member.node),
              static_cast<int>(deadline.count()));
          // Both maps share one node object, so a later SetGone or SetSuspect shows in each. The
          // pointer is copied here first, as it is moved from below.
          entry.nodes.emplace(member.node, node);
          PoolEntry& members = pools_[pool.name];
          members.members[key][member.node] = std::move(node);
          members.live = nullptr;
          added = true;
        } else if (member.status != RemoteNodeRef::kLive && found->second->IsLive()) {
          // A stopped node still answers what it holds (its queued calls
          // zylError 3); it only leaves Select.
          found->second->SetGone();
          // The pool the node was filed under, which is where its cached list is. Nothing in this
          // method makes a gone node live again.
          pools_[found->second->pool()].live = nullptr;
        }
      }
    }
  }
  if (too_many) bad_.fetch_add(1, std::memory_order_relaxed);
  // Run with mutex_ released, so that the callback may call Live or Find, which lock it.
  if (added) on_added_();
}

void RemoteDirectory::Listen() { StartListening(); }

bool RemoteDirectory::StartListening() const {
  bool first = false;
  // Callers that come together wait here until listen_ has returned, and only the one that ran it
  // gets true. listen_ must not come back into this method: it would wait for itself.
  std::call_once(listen_once_, [&] {
    if (listen_) listen_();
    listening_.store(true, std::memory_order_release);
    first = true;
  });
  return first;
}

std::shared_ptr<const LiveMembers> RemoteDirectory::Live(const std::string& pool) {
  static const auto kNone = std::make_shared<const LiveMembers>();
  bool ask = false;
  std::shared_ptr<const LiveMembers> live;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // True the first time a pool is asked for, known or not, so its question goes out once.
    ask = asked_.insert(pool).second;
    const auto found = pools_.find(pool);
    if (found != pools_.end()) {
      PoolEntry& entry = found->second;
      if (!entry.live) {
        // Built as a new list and never changed afterwards: callers that hold an earlier snapshot
        // go on reading it without the lock.
        auto members = std::make_shared<LiveMembers>();
        for (const auto& [key, nodes] : entry.members)
          for (const auto& [name, node] : nodes)
            if (node->IsSelectable()) members->push_back(node);
        entry.live = std::move(members);
      }
      live = entry.live;
    }
  }
  // Listening comes before the question, or the answers could be missed. They are not waited for:
  // the first call for a pool may well return the empty list.
  if (ask) {
    StartListening();
    transport_.Publish(OutMessage{subjects_.Who(pool), {}, {}, {}});
  }
  return live ? live : kNone;
}

void RemoteDirectory::AppendLive(const std::string& pool,
                                 std::vector<std::shared_ptr<const OZ::NodeRef>>& members) {
  const std::shared_ptr<const LiveMembers> live = Live(pool);
  members.insert(members.end(), live->begin(), live->end());
}

std::shared_ptr<RemoteNodeRef> RemoteDirectory::Find(const std::string& label) const {
  // Not listening yet: from now on, and every host is asked to say so.
  if (StartListening()) transport_.Publish(OutMessage{subjects_.Who(kEveryPool), {}, {}, {}});
  // Split at the first slash: "alpha/work/1" is node "work/1" on host "alpha".
  const std::size_t slash = label.find('/');
  if (slash == std::string::npos) return nullptr;
  const std::string host = label.substr(0, slash);
  const std::string node = label.substr(slash + 1);
  std::lock_guard<std::mutex> hold(mutex_);
  std::shared_ptr<RemoteNodeRef> best;
  // Every incarnation of `host`: the keys that start with its name.
  const std::string prefix = host + " ";
  // Keys are sorted, so those of one host lie together: for "db" the scan takes "db 17" and stops
  // before "db2 17".
  for (auto at = hosts_.lower_bound(prefix);
       at != hosts_.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    if (at->second.host != host) continue;  // a longer name with a blank
    const auto found = at->second.nodes.find(node);
    if (found == at->second.nodes.end()) continue;
    // Of two incarnations, the live one, heard lately if both are.
    if (!best || (found->second->IsLive() && !best->IsLive()) ||
        (found->second->IsSelectable() && !best->IsSelectable()))
      best = found->second;
  }
  return best;
}

std::string RemoteDirectory::WhyUnknown(const std::string& label) const {
  const std::string host = label.substr(0, label.find('/'));
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = gone_.find(host);
  if (found == gone_.end()) return {};
  // Another incarnation of it is here: the node is unknown, not its host gone.
  const std::string prefix = host + " ";
  for (auto at = hosts_.lower_bound(prefix);
       at != hosts_.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at)
    if (at->second.host == host) return {};
  const auto ago = Clock::now() - found->second;
  // Checked here too, since old entries are cleared out only when another host is dropped.
  if (ago > kGoneMemory) return {};
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(ago).count());
  return "host " + host + "'s last heartbeat was " + seconds + " s ago";
}

// Makes Live rebuild the list of each pool this host has nodes in. REQUIRES: mutex_.
void RemoteDirectory::ChangedLocked(const HostEntry& entry) {
  for (const auto& [name, node] : entry.nodes) {
    const auto pool = pools_.find(node->pool());
    if (pool != pools_.end()) pool->second.live = nullptr;
  }
}

// Takes the host out of its pools and remembers when it was last heard. The caller erases it from
// hosts_ afterwards, under the same lock.
void RemoteDirectory::DropLocked(const std::string& key, const HostEntry& entry) {
  for (const auto& [name, node] : entry.nodes) {
    const auto pool = pools_.find(node->pool());
    // Nodes of one host may share a pool: the first erases them all, and perhaps the pool itself,
    // so the next may find none.
    if (pool == pools_.end()) continue;
    pool->second.members.erase(key);
    pool->second.live = nullptr;
    if (pool->second.members.empty()) pools_.erase(pool);
  }
  // Remembered by name, bounded in count and age: oldest out first.
  const Clock::time_point now = Clock::now();
  while (!gone_order_.empty() &&
         (gone_order_.size() >= kMaxGoneHosts || now - gone_order_.front().second > kGoneMemory)) {
    const auto& [host, heard] = gone_order_.front();
    const auto at = gone_.find(host);
    // A host lost twice has two entries in the queue but one time in gone_. If it was last heard
    // at 10 and then at 50, the entry for 10 leaves the 50 in place. The references point into the
    // front entry, so it is popped last.
    if (at != gone_.end() && at->second == heard) gone_.erase(at);
    gone_order_.pop_front();
  }
  gone_[entry.host] = entry.last_heard;
  gone_order_.emplace_back(entry.host, entry.last_heard);
}

void RemoteDirectory::Expire() {
  std::vector<HostEntry> lost;
  struct ToProbe {
    std::string key;
    std::shared_ptr<RemoteNodeRef> node;
  };
  std::vector<ToProbe> probes;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // With the link down, silence says nothing about the hosts.
    if (link_lost_) return;
    const Clock::time_point now = Clock::now();
    for (auto at = hosts_.begin(); at != hosts_.end();) {
      HostEntry& entry = at->second;
      // Silence counts from the later of the two times. With an expiry of 3 s, a host last heard
      // at 10 s and a link back at 60 s, it turns suspect after 63 s, not after 13 s.
      if (now - std::max(entry.last_heard, judged_from_) <= entry.expiry) {
        ++at;
        continue;
      }
      if (!entry.suspect) {
        entry.suspect = true;
        entry.suspect_since = now;
        suspected_.fetch_add(1, std::memory_order_relaxed);
        for (const auto& [name, node] : entry.nodes) node->SetSuspect(true);
        ChangedLocked(entry);
      }
      if (now - entry.suspect_since > grace_) {
        // DropLocked needs the nodes and the key, so it comes before the move and the erase.
        DropLocked(at->first, entry);
        lost.push_back(std::move(entry));
        at = hosts_.erase(at);
        continue;
      }
      // One node stands for the whole incarnation, once a period. The shared pointer keeps it
      // alive after the lock is released.
      if (now - entry.probed >= period_ && !entry.nodes.empty()) {
        entry.probed = now;
        probes.push_back({at->first, entry.nodes.begin()->second});
      }
      ++at;
    }
  }
  for (const HostEntry& entry : lost) Lose(entry);
  for (ToProbe& probe : probes) {
    // The callback holds the key, not the entry, which may be gone by the time the word comes.
    calls_.Probe(*probe.node, [this, key = std::move(probe.key)] { NobodyThere(key); });
  }
}

void RemoteDirectory::NobodyThere(const std::string& key) {
  std::optional<HostEntry> lost;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto at = hosts_.find(key);
    if (at == hosts_.end() || !at->second.suspect) return;  // heard again meanwhile
    HostEntry& entry = at->second;
    const Clock::time_point now = Clock::now();
    // The first word only starts the clock; a later one, with no heartbeat between, can end the
    // host.
    if (entry.nobody_since == Clock::time_point()) entry.nobody_since = now;
    // Four of its periods, a second at least: longer than a reconnect.
    const Clock::duration settle =
        std::max<Clock::duration>(std::chrono::seconds(1), entry.expiry * 4 / 3);
    // With 3 beats of 1000 ms, expiry is 3000 ms and settle 4000 ms; with beats of 200 ms it would
    // be 800 ms and is raised to one second.
    if (now - entry.nobody_since < settle) return;
    DropLocked(key, entry);
    lost = std::move(entry);
    hosts_.erase(at);
  }
  Lose(*lost);
}

void RemoteDirectory::AddStats(RemoteStats& stats) const {
  stats.bad_heartbeats += bad_.load(std::memory_order_relaxed);
  stats.hosts_suspected += suspected_.load(std::memory_order_relaxed);
}

// The same test as in Expire, but it changes nothing. A suspect host stays due until it is heard
// again or dropped.
bool RemoteDirectory::AnyDue() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (link_lost_) return false;
  const Clock::time_point now = Clock::now();
  for (const auto& [key, entry] : hosts_)
    if (now - std::max(entry.last_heard, judged_from_) > entry.expiry) return true;
  return false;
}

void RemoteDirectory::JudgeFrom(Clock::time_point woken) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only ever moves forward, so an older wake-up cannot undo what LinkBack has set.
  judged_from_ = std::max(judged_from_, woken);
}

void RemoteDirectory::LinkLost() {
  std::lock_guard<std::mutex> hold(mutex_);
  link_lost_ = true;
}

void RemoteDirectory::LinkBack() {
  std::lock_guard<std::mutex> hold(mutex_);
  link_lost_ = false;
  // Heartbeats sent while the link was down never came, so each host gets its full expiry again
  // from now.
  judged_from_ = std::max(judged_from_, Clock::now());
}

void RemoteDirectory::Lose(const HostEntry& entry) {
  for (const auto& [name, node] : entry.nodes) {
    // Before FailCallsTo: Call checks IsLive under the same lock that FailCallsTo scans under, so
    // a new call either sees the node gone or is found by the scan. The other way round, one could
    // slip in between and wait out its deadline.
    node->SetGone();
    calls_.FailCallsTo(*node);
  }
}

}  // namespace zylruntime::remote
