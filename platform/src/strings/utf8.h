// UTF-8 helpers of the string type: validation, repair and code-point counting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zylplatform::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool IsValid(std::string_view text);

// `text` with every maximal invalid subpart replaced by U+FFFD.
std::string Repaired(std::string_view text);

// Number of code points of valid UTF-8 text.
std::size_t CountCodePoints(std::string_view text);

}  // namespace zylplatform::utf8
