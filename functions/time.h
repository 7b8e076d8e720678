// Functions that tell the current time of the machine running the node.
#pragma once

#include <cstdint>
#include <string>

#include "functions/base/function.h"

namespace ZYL {

// "date": the local date and time in the 25-character ctime layout, its
// newline included.
class Date final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// "time": the UTC time of day as hours:minutes:seconds without leading zeros
// ("9:5:3").
class Time final : public Function {
 public:
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// The UTC time of day of `time` (whole seconds since 1970-01-01 00:00:00 UTC)
// as zylTime answers it: 09:05:03 is "9:5:3".
std::string UtcTimeOfDay(std::int64_t time);

}  // namespace ZYL
