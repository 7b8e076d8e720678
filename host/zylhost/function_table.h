// The module's callable functions, from the module's own table.
#pragma once

#include <vector>

#include "zylruntime/network.h"

namespace zylhost {

inline std::vector<zylruntime::FunctionName> ModuleFunctions() {
  return {
#define ZYL_FUNCTION(name, version, Class) {#name, version},
#include "module/functions.def"
  };
}

}  // namespace zylhost
