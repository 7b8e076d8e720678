// Byte-string search, fast both when the text's first byte is rare (memchr
// runs at memory speed) and in the worst cases of a naive search (memmem's
// linear-time algorithm).
#pragma once

#include <cstddef>
#include <string_view>

namespace zylplatform {

// Offset of the first occurrence of `needle` in `haystack`, or npos.
// REQUIRES: needle is not empty.
std::size_t FindBytes(std::string_view haystack, std::string_view needle);

}  // namespace zylplatform
