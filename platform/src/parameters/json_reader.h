// What the JSON reader asks of the texts it is given.
#pragma once

#include <cstddef>

namespace ZYL::internal {

// Spare capacity past a text's end that lets the reader parse it in place; a
// text without it is copied first.
inline constexpr std::size_t kReadPadding = 64;
// Strings at least this long are kept with kReadPadding spare when read out of
// a record: they may be texts to import.
inline constexpr std::size_t kPaddedFrom = 4096;

}  // namespace ZYL::internal
