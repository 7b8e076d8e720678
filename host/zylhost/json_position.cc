// Turning a byte offset into a line and a column.
#include "host/zylhost/json_position.h"

#include <charconv>
#include <regex>

namespace zylhost {

std::string WithLineAndColumn(std::string_view text, const std::string& reason) {
  static const std::regex kOffset(R"((?:at )?(?:byte|offset|position) (\d+))");
  std::smatch match;
  if (!std::regex_search(reason, match, kOffset)) return reason;
  const std::string digits = match[1].str();
  std::size_t offset = 0;
  // A number too large for size_t fails here, and the reason is then returned as it came.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), offset).ec != std::errc())
    return reason;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < text.size() && i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      ++column;  // UTF-8 continuation bytes belong to the character before
    }
  }
  const bool one_line = text.find('\n') == std::string_view::npos;
  return match.prefix().str() + (one_line ? "" : "line " + std::to_string(line) + ", ") +
         "column " + std::to_string(column) + match.suffix().str();
}

}  // namespace zylhost
