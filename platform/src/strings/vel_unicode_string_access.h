// For the platform only: adopt bytes already known to be valid UTF-8 without
// checking them again (the record writer's output, a record's own strings),
// and take a string's bytes over without copying them.
#pragma once

#include <string>
#include <utility>

#include "VelUnicodeString.h"

class VelUnicodeStringAccess {
 public:
  static VelUnicodeString AdoptValidUtf8(std::string bytes) {
    return VelUnicodeString(VelUnicodeString::ValidUtf8{}, std::move(bytes));
  }
  // The bytes of `string`, which is left empty.
  static std::string TakeBytes(VelUnicodeString&& string) {
    VelUnicodeString taken(std::move(string));
    return std::move(taken.bytes_);
  }
};
