// The module's name and its callable functions, name and version, as one
// constant table derived from functions.def: zylhost, the tests and the
// benchmarks read it rather than keeping lists of their own.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace zylmodule {

// The middle part of every export name, and the key of the pool data.
inline constexpr char kModuleName[] = "ZYLUtilities";

struct FunctionRow {
  std::string_view name;
  int version;
};

inline constexpr FunctionRow kFunctionTable[] = {
#define ZYL_FUNCTION(name, version, Class) {#name, version},
#include "module/functions.def"
};

inline constexpr std::size_t kFunctionCount = std::size(kFunctionTable);
static_assert(kFunctionCount == 35, "the module offers 35 callable functions");

}  // namespace zylmodule
