// OZ::NodePool: the members of a pool, as a node's Connect found them.
#pragma once

#include <cstddef>
#include <vector>

#include "oz/node_id.h"
#include "oz/options.h"

namespace OZ {

// A snapshot, filled by OZ::Node::Connect; selecting from it asks nothing of
// the hypervisor. Not synchronised: one thread at a time.
class NodePool {
 public:
  NodePool() = default;

  // Fills `id` with the next member, in turn from the first one (round robin
  // within this pool object), and returns 0. Negative, `id` untouched, when
  // the pool has no member. The members are fixed when Connect fills them, so
  // the options' criterion is not waited on.
  long Select(NodeId& id, const SelectOptions& options);

  std::size_t GetSize() const { return members_.size(); }

  // For the kernel: what Connect fills in.
  void Assign(std::vector<NodeId> members);

 private:
  std::vector<NodeId> members_;
  std::size_t next_ = 0;
};

}  // namespace OZ
