// The host's Unicode string type: an immutable-by-value sequence of code points,
// held as UTF-8. Positions and lengths count code points, never bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// How SearchSubString looks for its text.
enum VelSearchMode : int {
  // The first occurrence at or after the start position.
  VelSearchFirst = 1,
};

class VelUnicodeString {
 public:
  VelUnicodeString() = default;
  // Narrow text is UTF-8. An invalid sequence becomes U+FFFD, one per maximal
  // invalid subpart; use FromUtf8 to learn whether that happened.
  VelUnicodeString(const char* text);  // NOLINT: implicit, as the host's is
  explicit VelUnicodeString(std::string_view text);
  explicit VelUnicodeString(const std::string& text) : VelUnicodeString(std::string_view(text)) {}
  VelUnicodeString(const VelUnicodeString& other);
  VelUnicodeString(VelUnicodeString&& other) noexcept;
  VelUnicodeString& operator=(const VelUnicodeString& other);
  VelUnicodeString& operator=(VelUnicodeString&& other) noexcept;
  ~VelUnicodeString() = default;

  // Strict construction: false (and `out` untouched) when `text` is not valid
  // UTF-8, so no text is ever changed without the caller knowing.
  static bool FromUtf8(std::string_view text, VelUnicodeString& out);

  // A new string: this one followed by `other`.
  VelUnicodeString operator+(const VelUnicodeString& other) const;
  VelUnicodeString operator+(const char* text) const;
  friend VelUnicodeString operator+(const char* text, const VelUnicodeString& string);

  // Number of code points. Counted once, then remembered.
  int GetLengthInChar() const;

  // The `count` code points from `start`, clipped to the string; empty when
  // `start` is past the end or `count` is not positive.
  VelUnicodeString SubString(int start, int count) const;

  // Code-point position of `text` at or after `start` (negative counts as 0),
  // or -1 when it does not occur there. An empty `text` is found at `start`
  // when `start` is within the string (its length included).
  int SearchSubString(const VelUnicodeString& text, int start, VelSearchMode mode) const;

  // Negative, zero or positive: code-point order, a total order.
  int SortCompare(const VelUnicodeString& other) const;

  bool operator==(const VelUnicodeString& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const VelUnicodeString& other) const { return !(*this == other); }

  // The UTF-8 text, always valid.
  const std::string& Utf8() const { return bytes_; }

 private:
  struct ValidUtf8 {};
  VelUnicodeString(ValidUtf8, std::string bytes) : bytes_(std::move(bytes)) {}
  friend class VelUnicodeStringAccess;

  // Byte offset of code point `index` (clamped to the end).
  std::size_t ByteOffset(int index) const;
  // Code-point index of byte offset `offset`, which starts a code point.
  int CharIndex(std::size_t offset) const;
  bool IsAscii() const { return GetLengthInChar() == static_cast<int>(bytes_.size()); }

  std::string bytes_;
  // -1 until counted; relaxed atomics let concurrent readers fill it safely.
  mutable std::atomic<int> length_{-1};
};
