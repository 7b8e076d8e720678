// JSON::JOStream: writes one JSON object, member by member.
#pragma once

#include <cstdint>

#include "VelUnicodeString.h"
#include "zyl/parameters.h"

namespace JSON {

// Members keep the order in which they were first added; adding a name again
// replaces its value in place. Numbers keep their type: a 64-bit integer is
// written exactly, a double in its shortest round-trip form with a '.' or an
// exponent (0.0, 2.9). Not synchronised.
class JOStream {
 public:
  JOStream() = default;

  // Each returns 0, or a negative status when nothing was added (a null key,
  // a NaN or an infinity, which JSON cannot carry).
  long Add(const char* key, double value);
  long Add(const char* key, std::int64_t value);
  long Add(const char* key, int value);

  // The object's text, such as {"cpuUse":0.5,"pid":42}.
  VelUnicodeString Stringify() const;

 private:
  ZYL::Parameters members_;
};

}  // namespace JSON
