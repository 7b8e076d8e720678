// What the directory and the nodes ask of the network across hosts, when
// there is one: the live remote members of a pool, and calls to them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VelUnicodeString.h"
#include "oz/node_id.h"
#include "zyl/callbacks.h"
#include "zyl/parameters.h"

namespace zylruntime {

class RemoteHooks {
 public:
  virtual ~RemoteHooks() = default;
  // Appends the live remote members of `pool`, always in the same order.
  // Called under the directory's lock: must not call into the directory.
  virtual void AppendLive(const std::string& pool,
                          std::vector<std::shared_ptr<const OZ::NodeRef>>& members) = 0;
  // ZYL::Node::Call for an id that no local node filled; kCallRefused
  // unless a remote member did.
  virtual long Call(const std::string& caller, const OZ::NodeId& id,
                    const VelUnicodeString& function, int version, const ZYL::Parameters& inputs,
                    const ZYL::Callbacks& callbacks) = 0;
};

}  // namespace zylruntime
