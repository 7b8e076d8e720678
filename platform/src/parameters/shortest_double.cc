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

int DigitCount(std::uint64_t value) {
  int count = 1;
  for (std::uint64_t limit = 10; count < 20 && value >= limit; limit *= 10) ++count;
  return count;
}

// Writes the `count` digits of `value` ending just before `end`.
void WriteDigits(std::uint64_t value, char* end) {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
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
  char digits[20];
  const int count = DigitCount(decimal.significand);
  WriteDigits(decimal.significand, digits + count);
  const int exponent = decimal.exponent;  // value = digits * 10^exponent
  const int scientific_exponent = exponent + count - 1;

  const int fixed_length = exponent >= 0          ? count + exponent
                           : count + exponent > 0 ? count + 1
                                                  : 2 - exponent;
  const int scientific_length = count + (count > 1 ? 1 : 0) + 2 +
                                (scientific_exponent >= 100 || scientific_exponent <= -100 ? 3 : 2);
  if (fixed_length <= scientific_length) {
    if (exponent >= 0) {
      if (exponent > 0 && std::fabs(value) >= kExactIntegers) {
        // Every digit is shown, so the exact integer is the closest of the
        // texts of this length (below 10^22: it fits in 128 bits).
        out = WriteInteger(static_cast<Uint128>(std::fabs(value)), out);
      } else {
        std::memcpy(out, digits, count);
        out += count;
        std::memset(out, '0', exponent);
        out += exponent;
      }
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    const int whole = count + exponent;
    if (whole > 0) {
      std::memcpy(out, digits, whole);
      out[whole] = '.';
      std::memcpy(out + whole + 1, digits + whole, count - whole);
      return out + count + 1;
    }
    std::memcpy(out, "0.", 2);
    std::memset(out + 2, '0', -whole);
    std::memcpy(out + 2 - whole, digits, count);
    return out + 2 - whole + count;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, count - 1);
    out += count - 1;
  }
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
