// The network's nodes by name and its pools, and the selection of a running
// node of a pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/node_handle.h"
#include "network/remote_hooks.h"
#include "oz/node_id.h"

namespace zylruntime {

class LocalNode;

class Directory {
 public:
  // False when the name is taken or the directory closed.
  bool Add(const std::shared_ptr<LocalNode>& node);
  // Null when unknown.
  std::shared_ptr<LocalNode> Find(const std::string& name) const;

  // Fills `id` with the next running node of `pool`, round robin. With none
  // running, waits up to `timeout_ms` for one to be added (0 or less: no
  // wait), then returns kCallRefused with `id` untouched. Closing ends the wait.
  long Select(const std::string& pool, OZ::NodeId& id, int timeout_ms);

  // No more nodes, no more waiting; hands back every node, in name order.
  std::vector<std::shared_ptr<LocalNode>> Close();

  // Pools then span hosts: Select goes round robin over the local and the
  // remote members of a pool as one list. REQUIRES: before any Select.
  void SetRemote(RemoteHooks* remote) { remote_.store(remote); }
  // A call to an id that no local node filled, made while `parent` runs.
  long CallRemote(const std::string& caller, std::weak_ptr<const zylplatform::ChannelSink> parent,
                  const OZ::NodeId& id, const VelUnicodeString& function, int version,
                  const ZYL::Parameters& inputs, const ZYL::Callbacks& callbacks) const;
  // Wakes every Select waiting for a member: a remote one appeared.
  void NotifyAdded() {
    { std::lock_guard<std::mutex> hold(mutex_); }
    added_.notify_all();
  }
  // Every node, in name order.
  std::vector<std::shared_ptr<LocalNode>> Nodes() const;

 private:
  struct Pool {
    std::vector<std::shared_ptr<NodeHandle>> members;  // in the order added
    std::size_t next = 0;                              // where round robin goes on
  };
  bool SelectLocked(const std::string& pool, OZ::NodeId& id);
  bool SelectWithRemoteLocked(RemoteHooks& remote, const std::string& pool, OZ::NodeId& id);

  mutable std::mutex mutex_;
  std::condition_variable added_;
  // Guarded by mutex_:
  std::map<std::string, std::shared_ptr<LocalNode>, std::less<>> nodes_;
  std::map<std::string, Pool, std::less<>> pools_;
  bool closed_ = false;

  std::atomic<RemoteHooks*> remote_{nullptr};
};

}  // namespace zylruntime
