// Makes the function object of any function class from the node its factory
// export is given: one constructor shape, the node and its pool data's
// services.
#pragma once

#include "ZYLCommandBinder.h"
#include "module/function_table.h"
#include "module/pool_data.h"

namespace ZYL {

// A new object of `Function` for `node`; null, for the host to handle, when
// the node has no pool data under "ZYLUtilities" or anything fails on the
// way (allocation included): nothing escapes into the host.
template <class Function>
FunctionInterface* Create(Node* node) noexcept {
  try {
    if (node == nullptr) return nullptr;
    auto* pool = static_cast<UtilitiesPoolData*>(
        node->GetPoolData(VelUnicodeString(zylmodule::kModuleName)));
    if (pool == nullptr) return nullptr;
    return new Function(pool->ContextFor(node));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace ZYL
