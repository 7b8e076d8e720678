// zylhost describe: a function's inputs, answers and errors, from the
// function reference.
#pragma once

#include <string>
#include <string_view>

namespace zylhost {

// The text printed for `function` in `version`, ending with a newline.
std::string DescribeFunction(std::string_view function, int version);

}  // namespace zylhost
