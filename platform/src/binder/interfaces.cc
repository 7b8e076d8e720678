// Out-of-line destructors: they anchor the vtables of the host's interfaces
// in the platform library.
#include "oz/node_id.h"
#include "zyl/function_interface.h"
#include "zyl/node.h"

namespace ZYL {
FunctionInterface::~FunctionInterface() = default;
Node::~Node() = default;
}  // namespace ZYL

namespace OZ {
NodeRef::~NodeRef() = default;
}  // namespace OZ
