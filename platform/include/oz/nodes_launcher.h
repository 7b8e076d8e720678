// OZ::NodesLauncher: launches kernel nodes with the hypervisor of a context,
// and owns them.
#pragma once

#include <vector>

#include "oz/context.h"

namespace OZ {

class Node;

// Not synchronised: one thread at a time; launchers are independent.
class NodesLauncher {
 public:
  explicit NodesLauncher(const Context& context);
  NodesLauncher(const NodesLauncher&) = delete;
  NodesLauncher& operator=(const NodesLauncher&) = delete;
  // Disconnects the nodes this launcher launched and deletes them, through
  // their virtual destructor, the last launched first.
  ~NodesLauncher();

  // Registers `node` with the hypervisor of the context: it connects (within
  // about a second) and waits for the hypervisor's reply (within about a
  // second more). Takes ownership of `node` whatever the outcome: true, the
  // node is launched and lives until this launcher is destroyed; false, the
  // node has already been deleted and must not be used again. False, and
  // nothing deleted, for a null node or one that is launched already (it
  // belongs to its own launcher).
  bool Launch(Node* node);

 private:
  Context context_;
  std::vector<Node*> launched_;
};

}  // namespace OZ
