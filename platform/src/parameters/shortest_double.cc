// Shortest round-trip doubles: Dragonbox finds the digits; the layout is the
// one std::to_chars gives (fixed or exponent form, whichever is shorter).
#include "parameters/shortest_double.h"

#include <dragonbox/dragonbox.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ZYL::internal {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPowersOf10[] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000,
                                         100000000000000000,
                                         1000000000000000000,
                                         10000000000000000000u};

// Digits of a nonzero `value`: from its bit length, then one comparison.
int DigitCount(std::uint64_t value) {
  int guess = ((64 - __builtin_clzll(value)) * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
  return guess + (guess < 20 && value >= kPowersOf10[guess] ? 1 : 0);
}

// The eight digits of `value` (below 10^8), zeros in front, as the bytes of
// one word, first digit lowest: the divisions by 10^4, 100 and 10 are done
// on all lanes of the word at once.
inline std::uint64_t EightDigits(std::uint32_t value) {
  std::uint64_t high = value / 10000;
  std::uint64_t lanes = high | (std::uint64_t{value - high * 10000} << 32);  // 4 digits a lane
  std::uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007f0000007f;     // x / 100 below 43699
  lanes = hundreds | ((lanes - hundreds * 100) << 16);                       // 2 digits a lane
  std::uint64_t tens = ((lanes * 103) >> 10) & 0x000f000f000f000f;           // x / 10 below 179
  return (tens | ((lanes - tens * 10) << 8)) + 0x3030303030303030;
}

// Writes the `count` digits of `value` (at most 20) at `out`, using up to 8
// bytes of room past them. Each group of eight is one store, so the stores
// never have to be read back in pieces.
[[gnu::always_inline]] inline void WriteDigits(std::uint64_t value, char* out, int count) {
  auto store = [](char* at, std::uint64_t word) { std::memcpy(at, &word, 8); };
  if (count <= 8) {
    store(out, EightDigits(static_cast<std::uint32_t>(value)) >> (8 * (8 - count)));
    return;
  }
  const auto low = static_cast<std::uint32_t>(value % 100000000);
  value /= 100000000;
  if (count <= 16) {
    store(out, EightDigits(static_cast<std::uint32_t>(value)) >> (8 * (16 - count)));
    store(out + count - 8, EightDigits(low));
    return;
  }
  const auto middle = static_cast<std::uint32_t>(value % 100000000);
  auto high = static_cast<std::uint32_t>(value / 100000000);  // the first 1 to 4 digits
  for (char* at = out + count - 16; at > out;) {
    *--at = static_cast<char>('0' + high % 10);
    high /= 10;
  }
  store(out + count - 16, EightDigits(middle));
  store(out + count - 8, EightDigits(low));
}

// Moves `count` bytes one place back, byte by byte: the loop must not become
// a call to memmove, which costs more than the few bytes here (gcc turns such
// loops into calls unless told not to).
#if defined(__GNUC__) && !defined(__clang__)
#define ZYL_NO_MEMMOVE_CALL [[gnu::optimize("no-tree-loop-distribute-patterns")]]
#else
#define ZYL_NO_MEMMOVE_CALL
#endif
ZYL_NO_MEMMOVE_CALL void MoveBack(char* at, int count) {
  for (int i = 0; i < count; ++i) at[i - 1] = at[i];
}

__extension__ using Uint128 = unsigned __int128;

// From 2^53 on, doubles are integers spaced more than 1 apart.
constexpr double kExactIntegers = 9007199254740992.0;

char* WriteInteger(Uint128 value, char* out) {
  char reversed[40];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = reversed[--count];
  return out;
}

}  // namespace

char* ShortestDouble(double value, char* out) {
  if (std::signbit(value)) *out++ = '-';
  if (value == 0) {
    std::copy_n("0.0", 3, out);
    return out + 3;
  }
  auto decimal = jkj::dragonbox::to_decimal(value, jkj::dragonbox::policy::sign::ignore);
  const std::uint64_t significand = decimal.significand;
  const int count = DigitCount(significand);
  const int exponent = decimal.exponent;  // value = significand * 10^exponent
  const int scientific_exponent = exponent + count - 1;

  const int fixed_length = exponent >= 0          ? count + exponent
                           : count + exponent > 0 ? count + 1
                                                  : 2 - exponent;
  const int scientific_length = count + (count > 1 ? 1 : 0) + 2 +
                                (scientific_exponent >= 100 || scientific_exponent <= -100 ? 3 : 2);
  if (fixed_length <= scientific_length) {
    if (exponent >= 0) {  // at most five zeros: fixed is longer beyond
      if (exponent > 0 && std::fabs(value) >= kExactIntegers) {
        // Every digit is shown, so the exact integer is the closest of the
        // texts of this length (below 10^22: it fits in 128 bits).
        out = WriteInteger(static_cast<Uint128>(std::fabs(value)), out);
      } else {
        WriteDigits(significand, out, count);
        std::copy_n("00000000", 8, out + count);
        out += count + exponent;
      }
      std::copy_n(".0", 2, out);
      return out + 2;
    }
    const int whole = count + exponent;
    if (whole > 0) {
      // The digits one place on, then the whole part back before the point.
      WriteDigits(significand, out + 1, count);
      MoveBack(out + 1, whole);
      out[whole] = '.';
      return out + count + 1;
    }
    // At most three zeros after the point: fixed is longer beyond.
    std::copy_n("0.000000", 8, out);
    WriteDigits(significand, out + 2 - whole, count);
    return out + 2 - whole + count;
  }
  WriteDigits(significand, out + 1, count);
  out[0] = out[1];
  out[1] = '.';
  out += count > 1 ? count + 1 : 1;
  *out++ = 'e';
  *out++ = scientific_exponent < 0 ? '-' : '+';
  int magnitude = scientific_exponent < 0 ? -scientific_exponent : scientific_exponent;
  if (magnitude >= 100) {
    *out++ = static_cast<char>('0' + magnitude / 100);
    magnitude %= 100;
  }
  std::memcpy(out, kDigitPairs + 2 * magnitude, 2);
  return out + 2;
}

}  // namespace ZYL::internal
