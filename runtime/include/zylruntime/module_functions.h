// The callable functions of the ZYLUtilities module, from the module's own
// table (module/function_table.h), in the form Network::Create takes them.
#pragma once

#include <string>
#include <vector>

#include "module/function_table.h"
#include "zylruntime/network.h"

namespace zylruntime {

// Every function of the module with its version, in table order.
inline std::vector<FunctionName> ModuleFunctions() {
  std::vector<FunctionName> functions;
  functions.reserve(zylmodule::kFunctionCount);
  for (const zylmodule::FunctionRow& row : zylmodule::kFunctionTable) {
    functions.push_back({std::string(row.name), row.version});
  }
  return functions;
}

}  // namespace zylruntime
