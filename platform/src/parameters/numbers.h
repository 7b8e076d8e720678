// Numbers by their mathematical value: exact conversion between the stored
// kinds and the asked ones, and exact comparison across kinds. No 64-bit
// integer ever passes through a double here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "parameters/value.h"

namespace ZYL::internal {

__extension__ using Int128 = __int128;

// Every stored integer fits in 65 bits, so one 128-bit form holds them all.
struct Number {
  bool is_double = false;
  Int128 integer = 0;
  double real = 0;
};

inline std::optional<Number> NumberOf(const ValueRef& value) {
  switch (value.kind) {
    case Kind::kInt32:
    case Kind::kInt64:
      return Number{false, value.signed_value, 0};
    case Kind::kUint32:
    case Kind::kUint64:
      return Number{false, value.unsigned_value, 0};
    case Kind::kDouble:
      return Number{true, 0, value.double_value};
    default:
      return std::nullopt;
  }
}

// The integer a double equals exactly, when it is one within ±2^64.
inline std::optional<Int128> IntegerOf(double real) {
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (!(real > -kLimit && real < kLimit) || std::trunc(real) != real) {
    return std::nullopt;
  }
  return static_cast<Int128>(real);
}

// True and `out` set when `number` is exactly representable as T.
template <class T>
bool ConvertExactly(const Number& number, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    if (number.is_double) {
      out = number.real;
      return true;
    }
    T converted = static_cast<T>(number.integer);
    // Beyond 2^53 the conversion rounds; it is exact only if it comes back.
    std::optional<Int128> back = IntegerOf(converted);
    if (!back || *back != number.integer) return false;
    out = converted;
    return true;
  } else {
    Int128 integer = number.integer;
    if (number.is_double) {
      std::optional<Int128> exact = IntegerOf(number.real);
      if (!exact) return false;
      integer = *exact;
    }
    if (integer < std::numeric_limits<T>::min() || integer > std::numeric_limits<T>::max()) {
      return false;
    }
    out = static_cast<T>(integer);
    return true;
  }
}

inline bool NumbersEqual(const Number& lhs, const Number& rhs) {
  if (lhs.is_double && rhs.is_double) return lhs.real == rhs.real;
  if (!lhs.is_double && !rhs.is_double) return lhs.integer == rhs.integer;
  const Number& real = lhs.is_double ? lhs : rhs;
  const Number& integer = lhs.is_double ? rhs : lhs;
  std::optional<Int128> exact = IntegerOf(real.real);
  return exact && *exact == integer.integer;
}

}  // namespace ZYL::internal
