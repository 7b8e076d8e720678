// Where a JSON text could not be read, as a person looks for it: line and
// column rather than a byte offset.
#pragma once

#include <string>
#include <string_view>

namespace zylhost {

// `reason`, the import's refusal of `text`, with a byte offset in it ("at
// byte 12", "offset 12") turned into "line 2, column 5" (both from 1,
// columns in characters), or "column 5" when `text` is one line; any other
// reason unchanged.
std::string WithLineAndColumn(std::string_view text, const std::string& reason);

}  // namespace zylhost
