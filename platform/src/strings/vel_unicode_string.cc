// VelUnicodeString on UTF-8 bytes. Pure-ASCII strings (the common case) map
// code-point positions to bytes directly; others walk the bytes.
#include "VelUnicodeString.h"

#include <algorithm>

#include "strings/byte_search.h"
#include "strings/utf8.h"

namespace {

// Keeps text as well-formed UTF-8 in bytes_ while callers count and index in code points. Text
// from outside is checked on entry and either repaired or, in FromUtf8, refused; results built
// from bytes already valid skip that check through the ValidUtf8 constructor. The code-point count
// is cached in length_, where a negative value means not counted yet. Slicing and searching turn
// code-point positions into byte offsets with ByteOffset, and SearchSubString turns its match back
// with CharIndex.
std::string ValidOrRepaired(std::string_view text) {
  if (zylplatform::utf8::IsValid(text)) return std::string(text);
  return zylplatform::utf8::Repaired(text);
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

VelUnicodeString::VelUnicodeString(const char* text)
    : bytes_(text ? ValidOrRepaired(text) : std::string()) {}

VelUnicodeString::VelUnicodeString(std::string_view text) : bytes_(ValidOrRepaired(text)) {}

VelUnicodeString::VelUnicodeString(const VelUnicodeString& other)
    : bytes_(other.bytes_), length_(other.length_.load(std::memory_order_relaxed)) {}

VelUnicodeString::VelUnicodeString(VelUnicodeString&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      length_(other.length_.exchange(0, std::memory_order_relaxed)) {
  // A moved-from std::string has unspecified contents; clearing it makes the bytes agree with the
  // length of 0 just stored.
  other.bytes_.clear();
}

VelUnicodeString& VelUnicodeString::operator=(const VelUnicodeString& other) {
  if (this != &other) {
    bytes_ = other.bytes_;
    length_.store(other.length_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}

VelUnicodeString& VelUnicodeString::operator=(VelUnicodeString&& other) noexcept {
  // Without this test a self-move would clear the string's own bytes.
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    length_.store(other.length_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}

bool VelUnicodeString::FromUtf8(std::string_view text, VelUnicodeString& out) {
  // On bad input `out` keeps its old value.
  if (!zylplatform::utf8::IsValid(text)) return false;
  out = VelUnicodeString(ValidUtf8{}, std::string(text));
  return true;
}

VelUnicodeString VelUnicodeString::operator+(const VelUnicodeString& other) const {
  std::string joined;
  joined.reserve(bytes_.size() + other.bytes_.size());
  joined.append(bytes_).append(other.bytes_);
  VelUnicodeString result(ValidUtf8{}, std::move(joined));
  const int a = length_.load(std::memory_order_relaxed);
  const int b = other.length_.load(std::memory_order_relaxed);
  // Joining valid texts never merges code points, so known lengths add up: "é" (1) and "ab" (2)
  // give 3 without a recount.
  if (a >= 0 && b >= 0) result.length_.store(a + b, std::memory_order_relaxed);
  return result;
}

VelUnicodeString VelUnicodeString::operator+(const char* text) const {
  return *this + VelUnicodeString(text);
}

VelUnicodeString operator+(const char* text, const VelUnicodeString& string) {
  return VelUnicodeString(text) + string;
}

int VelUnicodeString::GetLengthInChar() const {
  // Relaxed order is enough: threads that race here count the same bytes and store the same
  // number.
  int length = length_.load(std::memory_order_relaxed);
  if (length < 0) {
    length = static_cast<int>(zylplatform::utf8::CountCodePoints(bytes_));
    length_.store(length, std::memory_order_relaxed);
  }
  return length;
}

std::size_t VelUnicodeString::ByteOffset(int index) const {
  if (index <= 0) return 0;
  if (IsAscii()) return std::min<std::size_t>(static_cast<std::size_t>(index), bytes_.size());
  std::size_t offset = 0;
  for (int seen = 0; offset < bytes_.size(); ++offset) {
    // `seen` advances only on bytes that start a code point. In "aéb" (bytes 61 C3 A9 62), index 2
    // passes 61 and C3, skips A9 and stops at offset 3. An index past the end yields the byte
    // size.
    if (!IsContinuation(bytes_[offset]) && seen++ == index) break;
  }
  return offset;
}

int VelUnicodeString::CharIndex(std::size_t offset) const {
  if (IsAscii()) return static_cast<int>(offset);
  return static_cast<int>(
      zylplatform::utf8::CountCodePoints(std::string_view(bytes_).substr(0, offset)));
}

VelUnicodeString VelUnicodeString::SubString(int start, int count) const {
  const int length = GetLengthInChar();
  if (start < 0) start = 0;
  if (count <= 0 || start >= length) return VelUnicodeString();
  // Subtracting avoids the overflow that start + count could hit: length 5, start 3 and a huge
  // count give 2.
  count = std::min(count, length - start);
  const std::size_t begin = ByteOffset(start);
  const std::size_t end = ByteOffset(start + count);
  VelUnicodeString result(ValidUtf8{}, bytes_.substr(begin, end - begin));
  result.length_.store(count, std::memory_order_relaxed);
  return result;
}

int VelUnicodeString::SearchSubString(const VelUnicodeString& text, int start,
                                      VelSearchMode mode) const {
  if (mode != VelSearchFirst) return -1;
  if (start < 0) start = 0;
  // A start equal to the length is allowed, so an empty text is found at the very end.
  if (start > GetLengthInChar()) return -1;
  const std::size_t from = ByteOffset(start);
  // Must come before FindBytes, which requires a non-empty needle.
  if (text.bytes_.empty()) return start;
  // UTF-8 is self-synchronising: a byte match of valid text starts on a code
  // point, so searching bytes finds exactly the code-point occurrences.
  const std::size_t found =
      zylplatform::FindBytes(std::string_view(bytes_).substr(from), text.bytes_);
  if (found == std::string_view::npos) return -1;
  // `found` is relative to `from`. Looking for "b" in "aéb" from 1 gives from 1 and found 2, so
  // byte 3, which is index 2.
  return CharIndex(from + found);
}

int VelUnicodeString::SortCompare(const VelUnicodeString& other) const {
  // Byte order of UTF-8 is code-point order.
  const int c = bytes_.compare(other.bytes_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
