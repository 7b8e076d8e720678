// Pool members on other hosts.
#include "remote/remote_directory.h"

#include <algorithm>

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
      expiry_(std::chrono::milliseconds(options.heartbeat_ms * options.expiry_beats)) {}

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
    HostEntry& entry = pools_[heartbeat->pool][heartbeat->host + " " + heartbeat->incarnation];
    entry.last_heard = Clock::now();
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
          if (node->IsLive()) members.push_back(node);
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
      // Of two incarnations, the live one.
      if (!best || (found->second->IsLive() && !best->IsLive())) best = found->second;
    }
  }
  return best;
}

void RemoteDirectory::Expire() {
  std::vector<HostEntry> lost;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (link_lost_) return;
    const Clock::time_point now = Clock::now();
    for (auto& [pool, hosts] : pools_) {
      for (auto at = hosts.begin(); at != hosts.end();) {
        if (now - std::max(at->second.last_heard, judged_from_) > expiry_) {
          lost.push_back(std::move(at->second));
          at = hosts.erase(at);
        } else {
          ++at;
        }
      }
    }
  }
  for (const HostEntry& entry : lost) Lose(entry);
}

void RemoteDirectory::AddStats(RemoteStats& stats) const {
  stats.bad_heartbeats += bad_.load(std::memory_order_relaxed);
}

bool RemoteDirectory::AnyDue() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (link_lost_) return false;
  const Clock::time_point now = Clock::now();
  for (const auto& [pool, hosts] : pools_)
    for (const auto& [key, entry] : hosts)
      if (now - std::max(entry.last_heard, judged_from_) > expiry_) return true;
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
