// Shortest round-trip doubles: Dragonbox finds the digits; the layout is the
// one std::to_chars gives (fixed or exponent form, whichever is shorter).
#include "parameters/shortest_double.h"

#include <dragonbox/dragonbox.h>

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

// Eight digits of `value` (below 10^8), zeros in front, at `out`: two halves
// worked out side by side rather than one long chain of divisions.
[[gnu::always_inline]] inline void WriteEightDigits(std::uint32_t value, char* out) {
  std::uint32_t high = value / 10000;
  std::uint32_t low = value % 10000;
  std::memcpy(out, kDigitPairs + 2 * (high / 100), 2);
  std::memcpy(out + 2, kDigitPairs + 2 * (high % 100), 2);
  std::memcpy(out + 4, kDigitPairs + 2 * (low / 100), 2);
  std::memcpy(out + 6, kDigitPairs + 2 * (low % 100), 2);
}

// Writes the last `count` digits of `value`, zeros in front, ending just
// before `end`, and returns the digits left: value / 10^count. Each digit goes
// straight to its place: a scratch buffer copied out in wide moves would
// stall, each wide load waiting on several narrow stores.
[[gnu::always_inline]] inline std::uint64_t WriteLowDigits(std::uint64_t value, char* end,
                                                           int count) {
  for (; count >= 8; count -= 8) {
    end -= 8;
    WriteEightDigits(static_cast<std::uint32_t>(value % 100000000), end);
    value /= 100000000;
  }
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (count) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return value;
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
    std::memcpy(out, "0.0", 3);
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
        WriteLowDigits(significand, out + count, count);
        std::memcpy(out + count, "00000000", 8);
        out += count + exponent;
      }
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    const int whole = count + exponent;
    if (whole > 0) {
      std::uint64_t integer = WriteLowDigits(significand, out + count + 1, -exponent);
      out[whole] = '.';
      WriteLowDigits(integer, out + whole, whole);
      return out + count + 1;
    }
    // At most three zeros after the point: fixed is longer beyond.
    std::memcpy(out, "0.000000", 8);
    WriteLowDigits(significand, out + 2 - whole + count, count);
    return out + 2 - whole + count;
  }
  std::uint64_t first = WriteLowDigits(significand, out + count + 1, count - 1);
  out[0] = static_cast<char>('0' + first);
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
