// The callable functions of the ZYLUtilities module, read from the module's
// own table, in the form Network::Create takes them.
#pragma once

#include <vector>

#include "zylruntime/network.h"

namespace zylruntime {

// Every function of the module with its version, in table order.
inline std::vector<FunctionName> ModuleFunctions() {
  return {
#define ZYL_FUNCTION(name, version, Class) {#name, version},
#include "module/functions.def"
  };
}

}  // namespace zylruntime
