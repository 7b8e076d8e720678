#include "parameters/json_number.h"

#include <charconv>
#include <system_error>

namespace ZYL::internal {

const unsigned char* ReadHugeInteger(const unsigned char* at, JsonNumber& out) {
  const unsigned char* p = at + (*at == '-');
  const unsigned char* digits = p;
  while (IsDigit(*p)) ++p;
  // 64 bits hold every integer of 18 digits (and the positive ones of 19):
  // simdjson refused this one for some other fault.
  if (p - digits < 19 || *digits == '0' || !kTokenEnds.table[*p]) return nullptr;
  double value = 0;
  const char* first = reinterpret_cast<const char*>(at);
  const char* last = reinterpret_cast<const char*>(p);
  if (std::from_chars(first, last, value).ec != std::errc()) return nullptr;  // beyond every double
  out.kind = Kind::kDouble;
  std::memcpy(&out.bits, &value, sizeof out.bits);
  return p;
}

}  // namespace ZYL::internal
