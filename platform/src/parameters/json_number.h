// Number tokens of a JSON text: checked against the grammar and read into the
// kind a record keeps them as, in the one step the reader takes over them.
#pragma once

#include <cstdint>
#include <cstring>

#include <simdjson.h>

#include "parameters/tree.h"

namespace ZYL::internal {

// True for the bytes that may follow a literal or a number: whitespace and the
// structural characters. Not a quote: simdjson's first stage marks no string
// that starts right after a scalar, so the scalar must refuse it.
struct TokenEnds {
  bool table[256];
  constexpr TokenEnds() : table() {
    for (unsigned char c : {' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}'}) {
      table[c] = true;
    }
  }
};
inline constexpr TokenEnds kTokenEnds;

inline bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

struct JsonNumber {
  Kind kind;           // kInt64, kUint64 or kDouble
  std::uint64_t bits;  // the integer's two's complement, or the double's bits
};

// The rare numbers simdjson refuses that a record still holds: integers too
// large for 64 bits, read as the nearest double. Returns the byte after the
// token, or nullptr when it is no such integer or beyond every double.
const unsigned char* ReadHugeInteger(const unsigned char* at, JsonNumber& out);

// Writes the number at `at`, which the caller found to start with '-' or a
// digit, as a tree node at `out` (two words at most); returns the words
// written, 0 when the token is not a number or is beyond every double. The
// byte after the text must be none of a number's (the reader's texts end with
// a NUL). Integers are kept when 64 bits hold them, signed when they fit;
// larger ones read as doubles. Doubles are rounded correctly; those below the
// smallest read as zeros of their sign. simdjson's own number parser does the
// work (the DOM parser's, with this writer in place of its tape):
// json_stage_test.cc pins what it gives.
[[gnu::always_inline]] inline std::size_t WriteNumberNode(const unsigned char* at, Word* out) {
  struct Writer {
    Word* out;
    std::size_t* words;
    void append_s64(std::int64_t value) {
      if (value >= kNarrowMin && value <= kNarrowMax) {
        out[0] = static_cast<Word>(Kind::kInt64) | (static_cast<Word>(value) << kPayloadShift);
        *words = 1;
      } else {
        Wide(Kind::kInt64, static_cast<Word>(value));
      }
    }
    void append_u64(std::uint64_t value) {
      if (value <= static_cast<std::uint64_t>(kNarrowMax)) {
        out[0] = static_cast<Word>(Kind::kUint64) | (value << kPayloadShift);
        *words = 1;
      } else {
        Wide(Kind::kUint64, value);
      }
    }
    void append_double(double value) {
      Word bits;
      std::memcpy(&bits, &value, sizeof bits);
      Wide(Kind::kDouble, bits);
    }
    void Wide(Kind kind, Word bits) {
      out[0] = static_cast<Word>(kind) | kWide;
      out[1] = bits;
      *words = 2;
    }
    // Its slow path writes through a copy of the writer, then skips the tape
    // word the copy wrote: nothing to do here.
    void skip_double() {}
  };
  std::size_t words = 0;
  Writer writer{out, &words};
  if (simdjson::builtin::numberparsing::parse_number(at, writer) == simdjson::SUCCESS) {
    return words;
  }
  JsonNumber huge;
  if (!ReadHugeInteger(at, huge)) return 0;
  writer.Wide(Kind::kDouble, huge.bits);
  return 2;
}

// The same number as a kind and 64 bits: an integer's two's complement, or
// the double's bits.
inline bool ReadNumber(const unsigned char* at, JsonNumber& out) {
  Word node[2];
  if (WriteNumberNode(at, node) == 0) return false;
  out.kind = KindOf(node);
  out.bits =
      out.kind == Kind::kInt64 ? static_cast<std::uint64_t>(SignedBits(node)) : RawBits(node);
  return true;
}

}  // namespace ZYL::internal
