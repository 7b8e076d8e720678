// Pool members on other hosts.
#include "remote/remote_directory.h"

#include <algorithm>
#include <optional>

#include "remote/heartbeat.h"
#include "remote/wire.h"

namespace zylruntime::remote {

RemoteDirectory::RemoteDirectory(Transport& transport, const Subjects& subjects,
                                 std::string own_incarnation, RemoteCalls& calls,
                                 const RemoteOptions& options, std::function<void()> on_added)
    : transport_(transport),
      subjects_(subjects),
      own_incarnation_(std::move(own_incarnation)),
      calls_(calls),
      options_(options),
      on_added_(std::move(on_added)),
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
    bad_.fetch_add(1, std::memory_order_relaxed);
    return;
  }

  const auto deadline =
      std::chrono::milliseconds(options_.pool_deadline_ms.count(heartbeat->pool) != 0
                                    ? options_.pool_deadline_ms.at(heartbeat->pool)
                                    : options_.deadline_ms);
  bool added = false;
  std::vector<std::shared_ptr<RemoteNodeRef>> stopped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto [at, is_new] =
        pools_[heartbeat->pool].try_emplace(heartbeat->host + " " + heartbeat->incarnation);
    HostEntry& entry = at->second;
    entry.last_heard = Clock::now();
    if (is_new)
      last_new_.store(entry.last_heard.time_since_epoch().count(), std::memory_order_release);
    // Judged by its own period: a host beating slower than this process is
    // not silent.
    entry.expiry = heartbeat->period_ms > 0
                       ? std::chrono::milliseconds(heartbeat->period_ms) * heartbeat->expiry_beats
                       : expiry_;
    entry.nobody_since = Clock::time_point();
    if (entry.suspect) {
      entry.suspect = false;
      for (const auto& [name, node] : entry.nodes) node->SetSuspect(false);
      added = true;  // selectable again
    }
    for (const Heartbeat::Member& member : heartbeat->nodes) {
      auto found = entry.nodes.find(member.node);
      if (found == entry.nodes.end()) {
        // A node first heard of as stopped is never selectable: skip it.
        if (member.status != RemoteNodeRef::kLive) continue;
        found =
            entry.nodes
                .emplace(member.node,
                         std::make_shared<RemoteNodeRef>(
                             heartbeat->host, heartbeat->incarnation, member.node, heartbeat->pool,
                             subjects_.Call(heartbeat->host, heartbeat->incarnation, member.node),
                             static_cast<int>(deadline.count())))
                .first;
        added = true;
      } else if (member.status != RemoteNodeRef::kLive && found->second->IsLive()) {
        stopped.push_back(found->second);
      }
    }
  }
  // A stopped node still answers what it holds (its queued calls zylError
  // 3); it only leaves Select.
  for (const auto& node : stopped) node->SetGone();
  if (added) on_added_();
}

void RemoteDirectory::AppendLive(const std::string& pool,
                                 std::vector<std::shared_ptr<const OZ::NodeRef>>& members) {
  bool ask = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ask = asked_.insert(pool).second;
    const auto found = pools_.find(pool);
    if (found != pools_.end()) {
      for (const auto& [key, entry] : found->second)
        for (const auto& [name, node] : entry.nodes)
          if (node->IsSelectable()) members.push_back(node);
    }
  }
  if (ask) transport_.Publish(OutMessage{subjects_.Who(pool), {}, {}, {}});
}

std::shared_ptr<RemoteNodeRef> RemoteDirectory::Find(const std::string& label) const {
  const std::size_t slash = label.find('/');
  if (slash == std::string::npos) return nullptr;
  const std::string host = label.substr(0, slash);
  const std::string node = label.substr(slash + 1);
  std::lock_guard<std::mutex> hold(mutex_);
  std::shared_ptr<RemoteNodeRef> best;
  for (const auto& [pool, hosts] : pools_) {
    for (const auto& [key, entry] : hosts) {
      const auto found = entry.nodes.find(node);
      if (found == entry.nodes.end() || found->second->host() != host) continue;
      // Of two incarnations, the live one, heard lately if both are.
      if (!best || (found->second->IsLive() && !best->IsLive()) ||
          (found->second->IsSelectable() && !best->IsSelectable()))
        best = found->second;
    }
  }
  return best;
}

void RemoteDirectory::Expire() {
  std::vector<HostEntry> lost;
  struct ToProbe {
    std::string pool;
    std::string key;
    std::shared_ptr<RemoteNodeRef> node;
  };
  std::vector<ToProbe> probes;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (link_lost_) return;
    const Clock::time_point now = Clock::now();
    for (auto& [pool, hosts] : pools_) {
      for (auto at = hosts.begin(); at != hosts.end();) {
        HostEntry& entry = at->second;
        if (now - std::max(entry.last_heard, judged_from_) <= entry.expiry) {
          ++at;
          continue;
        }
        if (!entry.suspect) {
          entry.suspect = true;
          entry.suspect_since = now;
          suspected_.fetch_add(1, std::memory_order_relaxed);
          for (const auto& [name, node] : entry.nodes) node->SetSuspect(true);
        }
        if (now - entry.suspect_since > grace_) {
          lost.push_back(std::move(entry));
          at = hosts.erase(at);
          continue;
        }
        if (now - entry.probed >= period_ && !entry.nodes.empty()) {
          entry.probed = now;
          probes.push_back({pool, at->first, entry.nodes.begin()->second});
        }
        ++at;
      }
    }
  }
  for (const HostEntry& entry : lost) Lose(entry);
  for (ToProbe& probe : probes) {
    calls_.Probe(*probe.node, [this, pool = std::move(probe.pool), key = std::move(probe.key)] {
      NobodyThere(pool, key);
    });
  }
}

void RemoteDirectory::NobodyThere(const std::string& pool, const std::string& key) {
  std::optional<HostEntry> lost;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto hosts = pools_.find(pool);
    if (hosts == pools_.end()) return;
    const auto at = hosts->second.find(key);
    if (at == hosts->second.end() || !at->second.suspect) return;  // heard again meanwhile
    HostEntry& entry = at->second;
    const Clock::time_point now = Clock::now();
    if (entry.nobody_since == Clock::time_point()) entry.nobody_since = now;
    // Four of its periods, a second at least: longer than a reconnect.
    const Clock::duration settle =
        std::max<Clock::duration>(std::chrono::seconds(1), entry.expiry * 4 / 3);
    if (now - entry.nobody_since < settle) return;
    lost = std::move(entry);
    hosts->second.erase(at);
  }
  Lose(*lost);
}

void RemoteDirectory::AddStats(RemoteStats& stats) const {
  stats.bad_heartbeats += bad_.load(std::memory_order_relaxed);
  stats.hosts_suspected += suspected_.load(std::memory_order_relaxed);
}

bool RemoteDirectory::AnyDue() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (link_lost_) return false;
  const Clock::time_point now = Clock::now();
  for (const auto& [pool, hosts] : pools_)
    for (const auto& [key, entry] : hosts)
      if (now - std::max(entry.last_heard, judged_from_) > entry.expiry) return true;
  return false;
}

void RemoteDirectory::JudgeFrom(Clock::time_point woken) {
  std::lock_guard<std::mutex> hold(mutex_);
  judged_from_ = std::max(judged_from_, woken);
}

void RemoteDirectory::LinkLost() {
  std::lock_guard<std::mutex> hold(mutex_);
  link_lost_ = true;
}

void RemoteDirectory::LinkBack() {
  std::lock_guard<std::mutex> hold(mutex_);
  link_lost_ = false;
  judged_from_ = std::max(judged_from_, Clock::now());
}

void RemoteDirectory::Lose(const HostEntry& entry) {
  for (const auto& [name, node] : entry.nodes) {
    node->SetGone();
    calls_.FailCallsTo(*node);
  }
}

}  // namespace zylruntime::remote
