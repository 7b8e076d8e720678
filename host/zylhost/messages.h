// Pieces of zylhost's one-line messages.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace zylhost {

// A name from the command line or a script, quoted: quotes, backslashes and
// control characters escaped, so that the message stays one line whatever the
// name holds.
inline std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The reason for an errno value, in lowercase ("no such file or directory").
inline std::string SystemReason(int error) {
  std::string text = std::generic_category().message(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace zylhost
