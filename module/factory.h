// Makes a function object of any of the four layouts from the node its
// factory export is given.
#pragma once

#include <type_traits>

#include "ZYLCommandBinder.h"
#include "module/pool_data.h"

namespace ZYL {

// The pool data the host keeps for `node` under "ZYLUtilities", borrowed.
inline UtilitiesPoolData* PoolDataOf(Node* node) {
  return static_cast<UtilitiesPoolData*>(node->GetPoolData(VelUnicodeString("ZYLUtilities")));
}

template <class Function>
FunctionInterface* Create(Node* node) {
  if constexpr (std::is_constructible_v<Function, Node*, UtilitiesPoolData*>) {
    return new Function(node, PoolDataOf(node));
  } else if constexpr (std::is_constructible_v<Function, UtilitiesPoolData*>) {
    return new Function(PoolDataOf(node));
  } else if constexpr (std::is_constructible_v<Function, Node*>) {
    return new Function(node);
  } else {
    return new Function();
  }
}

}  // namespace ZYL
