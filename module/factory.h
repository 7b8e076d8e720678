// Makes the function object of any function class from the node its factory
// export is given: one constructor shape, the node and its pool data's
// services.
#pragma once

#include "ZYLCommandBinder.h"
#include "module/function_table.h"
#include "module/pool_data.h"

namespace ZYL {

// A new object of `Function` for `node`, never null. Only a class that uses
// the pool data fetches it, and keeps whatever GetPoolData returned, null
// included (a null node has none); every other class is made for any node,
// which it keeps as given. What the allocation or GetPoolData throws passes
// on to the host: the pool data is fetched before the object is made, so
// nothing is left half made.
template <class Function>
FunctionInterface* Create(Node* node) {
  if constexpr (Function::kUsesPoolData) {
    auto* pool = node == nullptr ? nullptr
                                 : static_cast<UtilitiesPoolData*>(
                                       node->GetPoolData(VelUnicodeString(zylmodule::kModuleName)));
    return new Function(UtilitiesPoolData::ContextFor(pool, node));
  } else {
    return new Function(FunctionContext(node));
  }
}

}  // namespace ZYL
