// The record's double text against the standard library's shortest form, on
// doubles of every magnitude: they must agree character for character.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/src/parameters/shortest_double.h"

namespace ZYL::internal {
namespace {

std::string Expected(double value) {
  char text[64];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string result(text, end);
  if (result.find_first_of(".e") == std::string::npos) result += ".0";
  return result;
}

std::string Written(double value) {
  char text[kShortestDoubleChars];
  return std::string(text, ShortestDouble(value, text));
}

// Stops at the first disagreement, so one fault does not print a million lines.
void ExpectSame(double value) {
  ASSERT_EQ(Written(value), Expected(value)) << std::hexfloat << value;
}

TEST(ParametersShortestDoubleTest, AgreesWithTheStandardShortestForm) {
  const double kEdges[] = {0.0,
                           -0.0,
                           1.0,
                           75.0,
                           0.1,
                           1e21,
                           1e22,
                           1e23,
                           123456.0,
                           1e5,
                           1e-5,
                           1.5e-7,
                           9007199254740992.0,
                           9007199254740993.0,
                           18446744073709551616.0,
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::epsilon()};
  for (double value : kEdges) {
    ExpectSame(value);
    ExpectSame(-value);
  }
  for (int exponent = -324; exponent <= 308; ++exponent) {
    ExpectSame(std::pow(10.0, exponent));
  }

  std::mt19937_64 random(20261223);
  // Any bit pattern: every exponent, subnormals included.
  for (int i = 0; i < 1000000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) ExpectSame(value);
  }
  // Large integers, where the fixed form shows digits past the shortest ones.
  std::uniform_real_distribution<double> large(9007199254740992.0, 1e23);
  for (int i = 0; i < 200000; ++i) ExpectSame(std::floor(large(random)));
  // Short decimals, as texts hold them: few digits, exponents near zero.
  for (int i = 0; i < 200000; ++i) {
    double value =
        static_cast<double>(random() % 1000000) * std::pow(10.0, int(random() % 30) - 15);
    ExpectSame(value);
  }
}

}  // namespace
}  // namespace ZYL::internal
