// The inputs of a call that its function will not use, found from the
// function reference before the call is made: the module itself says nothing
// about them, it takes their defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zyl/parameters.h"

namespace zylhost {

// One line per property of `inputs` that `function` will not use: a name it
// does not read (with the nearest names it reads), or a value that does not
// read as the input's type (with the default the function takes instead).
std::vector<std::string> IgnoredInputs(std::string_view function, const ZYL::Parameters& inputs);

}  // namespace zylhost
