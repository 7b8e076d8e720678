// A module's function table in the form Network::Create takes it. Any table
// of rows with a name and a version will do (the module's own is
// module/function_table.h), so the runtime knows no module of its own.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "zylruntime/network.h"

namespace zylruntime {

// Every row of `rows`, name and version, in table order.
template <class Rows>
std::vector<FunctionName> FunctionNames(const Rows& rows) {
  std::vector<FunctionName> functions;
  functions.reserve(std::size(rows));
  for (const auto& row : rows) functions.push_back({std::string(row.name), row.version});
  return functions;
}

}  // namespace zylruntime
