// UTF-8 validation and counting; validation is simdjson's vectorised checker.
#include "strings/utf8.h"

#include <simdjson.h>

#include <cstdint>

namespace zylplatform::utf8 {

namespace {

// Length of the well-formed sequence starting at `i`, or 0 when none starts
// there (the Unicode "maximal subpart" rule decides how much to skip).
std::size_t SequenceLength(std::string_view s, std::size_t i, std::size_t& skip) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    skip = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) break;
  }
  if (k == need + 1) return need + 1;
  skip = k;
  return 0;
}

}  // namespace

bool IsValid(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

std::string Repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t skip = 0;
    if (const std::size_t n = SequenceLength(text, i, skip)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += skip;
    }
  }
  return out;
}

std::size_t CountCodePoints(std::string_view text) {
  // Every byte that is not a continuation byte starts a code point.
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace zylplatform::utf8
