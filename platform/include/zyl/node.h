// ZYL::Node: the node that loaded the module, as the module sees it. It
// outlives every function object and the pool data of the module.
#pragma once

#include "oz/node_id.h"
#include "oz/options.h"
#include "zyl/callbacks.h"
#include "zyl/parameters.h"

class VelUnicodeString;

namespace ZYL {

class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  // The pointer the module's CPD_ export returned for this node under `key`,
  // or null.
  virtual void* GetPoolData(const VelUnicodeString& key) const = 0;

  // A new, empty record.
  virtual Parameters CreateParameters() const = 0;

  // Fills `id` with a running node of `pool` (round robin). With none running
  // it waits up to the criterion's time-out, then returns a negative status
  // and leaves `id` as it was.
  virtual long Select(const VelUnicodeString& pool, OZ::NodeId& id,
                      const OZ::Criterion& criterion) = 0;

  // Fills `id` with this node.
  virtual long SelectMyself(OZ::NodeId& id, const OZ::SelectOptions& options) = 0;

  // Calls `function` of `version` on node `id` with a copy of `inputs`. 0:
  // accepted; exactly one of the two continuations then runs, on any thread,
  // never before Call has returned, and the host releases its copies of them
  // afterwards. Negative: refused (unfilled id, node stopping or stopped), and
  // no continuation runs.
  virtual long Call(const OZ::NodeId& id, const VelUnicodeString& function, int version,
                    const Parameters& inputs, const Callbacks& callbacks,
                    const CallOptions& options) = 0;

  // Starts stopping the node and returns: new calls are refused, running
  // calls see their channel interrupted.
  virtual long Stop() = 0;
};

}  // namespace ZYL
