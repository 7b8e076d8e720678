// OZ::NodePool: round robin over the members a Connect filled in.
#include "oz/node_pool.h"

#include <utility>

namespace OZ {

long NodePool::Select(NodeId& id, const SelectOptions&) {
  if (members_.empty()) return -1;
  id = members_[next_];
  next_ = (next_ + 1) % members_.size();
  return 0;
}

void NodePool::Assign(std::vector<NodeId> members) {
  members_ = std::move(members);
  next_ = 0;
}

}  // namespace OZ
