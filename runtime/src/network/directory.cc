// Nodes, pools and selection.
#include "network/directory.h"

#include <chrono>

#include "network/local_node.h"
#include "zylruntime/network.h"

namespace zylruntime {

bool Directory::Add(const std::shared_ptr<LocalNode>& node) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A closed directory or a taken name returns before pools_ is touched, so a refused node never
    // becomes a pool member. Both maps change under one lock.
    if (closed_ || !nodes_.emplace(node->name(), node).second) return false;
    pools_[node->pool()].members.push_back(node->handle());
  }
  added_.notify_all();
  return true;
}

std::shared_ptr<LocalNode> Directory::Find(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = nodes_.find(name);
  return found == nodes_.end() ? nullptr : found->second;
}

long Directory::Select(const std::string& pool, OZ::NodeId& id, int timeout_ms) {
  // Called before mutex_ is taken: NotifyAdded locks the same mutex, which is not recursive.
  if (RemoteHooks* remote = remote_.load(std::memory_order_acquire)) remote->Discover();
  std::unique_lock<std::mutex> hold(mutex_);
  if (SelectLocked(pool, id)) return 0;
  if (timeout_ms <= 0) return kCallRefused;
  // A stopped node never runs again: only a node added meanwhile can be chosen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!closed_) {
    // The deadline is absolute, so a wake that brings no usable member does not lengthen the wait.
    // The pool is searched once more even after a timeout, as a node may have been added just as
    // time ran out.
    const bool timed_out = added_.wait_until(hold, deadline) == std::cv_status::timeout;
    if (SelectLocked(pool, id)) return 0;
    if (timed_out) break;
  }
  return kCallRefused;
}

bool Directory::SelectLocked(const std::string& pool, OZ::NodeId& id) {
  if (closed_) return false;
  if (RemoteHooks* remote = remote_.load(std::memory_order_acquire))
    return SelectWithRemoteLocked(*remote, pool, id);
  const auto found = pools_.find(pool);
  if (found == pools_.end()) return false;
  Pool& members = found->second;
  const std::size_t count = members.members.size();
  // Looks at each member at most once, starting at the cursor. With three members, next = 2 and
  // member 2 stopped, it tries 2, then 0, picks 0 and leaves next = 1. An empty pool skips the
  // loop, so the modulo never sees zero.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = (members.next + i) % count;
    if (members.members[at]->IsRunning()) {
      members.next = (at + 1) % count;
      id.Fill(members.members[at]);
      return true;
    }
  }
  return false;
}

bool Directory::SelectWithRemoteLocked(RemoteHooks& remote, const std::string& pool,
                                       OZ::NodeId& id) {
  // Creates the entry when no local node has this pool, so that a pool of remote members alone
  // still keeps its cursor between calls.
  Pool& members = pools_[pool];
  // One snapshot, never copied: the cost of an element is the same for any
  // number of remote members.
  const std::shared_ptr<const LiveMembers> live = remote.Live(pool);
  const std::size_t local = members.members.size();
  const std::size_t count = local + live->size();
  for (std::size_t i = 0; i < count; ++i) {
    // Local members come first, then the snapshot: with two local and three remote, at = 4 is
    // (*live)[2] and next wraps to 0. The snapshot may have shrunk since the last call; the modulo
    // brings an old cursor back into range.
    const std::size_t at = (members.next + i) % count;
    if (at >= local || members.members[at]->IsRunning()) {
      members.next = (at + 1) % count;
      if (at < local) {
        id.Fill(members.members[at]);
      } else {
        id.Fill((*live)[at - local]);
      }
      return true;
    }
  }
  return false;
}

long Directory::CallRemote(const std::string& caller,
                           std::weak_ptr<const zylplatform::ChannelSink> parent,
                           const OZ::NodeId& id, const VelUnicodeString& function, int version,
                           const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks) const {
  RemoteHooks* remote = remote_.load(std::memory_order_acquire);
  if (remote == nullptr) return kCallRefused;
  return remote->Call(caller, std::move(parent), id, function, version, inputs, callbacks);
}

std::vector<std::shared_ptr<LocalNode>> Directory::Nodes() const {
  std::vector<std::shared_ptr<LocalNode>> nodes;
  std::lock_guard<std::mutex> hold(mutex_);
  nodes.reserve(nodes_.size());
  for (const auto& [name, node] : nodes_) nodes.push_back(node);
  return nodes;
}

std::vector<std::shared_ptr<LocalNode>> Directory::Close() {
  std::vector<std::shared_ptr<LocalNode>> nodes;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex, so a Select about to wait either sees it or is woken by the notify
    // below. nodes_ stays filled, and Find still works after closing.
    closed_ = true;
    for (const auto& [name, node] : nodes_) nodes.push_back(node);
  }
  added_.notify_all();
  return nodes;
}

}  // namespace zylruntime
