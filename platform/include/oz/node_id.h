// OZ::NodeId: the id of a node, filled by a selection.
#pragma once

#include <memory>

namespace OZ {

// What NodeId::GetStatus answers.
inline constexpr long kNodeUnknown = 0;  // unfilled, or no such node
inline constexpr long kNodeRunning = 1;
inline constexpr long kNodeStopping = 2;  // stopping or stopped

// What an id refers to; the host's node network implements it.
class NodeRef {
 public:
  virtual ~NodeRef();
  // kNodeRunning or kNodeStopping.
  virtual long Status() const = 0;
};

class NodeId {
 public:
  NodeId() = default;
  long GetStatus() const { return ref_ ? ref_->Status() : kNodeUnknown; }
  bool IsFilled() const { return ref_ != nullptr; }

  // For hosts: what a selection fills in, and what a call reads back.
  void Fill(std::shared_ptr<const NodeRef> ref) { ref_ = std::move(ref); }
  const std::shared_ptr<const NodeRef>& GetRef() const { return ref_; }

 private:
  std::shared_ptr<const NodeRef> ref_;
};

}  // namespace OZ
