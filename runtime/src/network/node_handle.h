// What node ids point at: a node's name and status, shared with every id
// filled with it, so that an id outlives its node safely.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "oz/node_id.h"

namespace zylruntime {

class LocalNode;

class NodeHandle final : public OZ::NodeRef {
 public:
  explicit NodeHandle(std::string name) : name_(std::move(name)) {}
  long Status() const override { return status_.load(std::memory_order_acquire); }
  bool IsRunning() const { return Status() == OZ::kNodeRunning; }
  void SetStopping() { status_.store(OZ::kNodeStopping, std::memory_order_release); }
  const std::string& name() const { return name_; }

  // The node itself, null once the network has let go of it.
  std::shared_ptr<LocalNode> node() const { return node_.lock(); }
  // REQUIRES: called once, before the id is handed out.
  void Bind(const std::shared_ptr<LocalNode>& node) { node_ = node; }

 private:
  const std::string name_;
  std::atomic<long> status_{OZ::kNodeRunning};
  std::weak_ptr<LocalNode> node_;
};

}  // namespace zylruntime
