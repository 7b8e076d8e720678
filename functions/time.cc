// zylDate and zylTime.
#include "functions/time.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "OZKernel.h"
#include "functions/base/answers.h"

namespace ZYL {

namespace {

using std::chrono::system_clock;

// Whole seconds since 1970-01-01 00:00:00 UTC, fractions cut off.
std::int64_t CurrentInstant() {
  return std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string UtcTimeOfDay(std::int64_t time) {
  // The breakdown in standard arithmetic: no conversion buffer is shared.
  const std::chrono::sys_seconds instant{std::chrono::seconds(time)};
  const std::chrono::hh_mm_ss day_time{instant - std::chrono::floor<std::chrono::days>(instant)};
  return std::to_string(day_time.hours().count()) + ":" +
         std::to_string(day_time.minutes().count()) + ":" +
         std::to_string(day_time.seconds().count());
}

long Date::OnCall(const Parameters& inputs, Channel& channel) {
  AnswerProperty(inputs, channel, "date", OZ::ctime64(CurrentInstant()));
  return 0;
}

long Time::OnCall(const Parameters& inputs, Channel& channel) {
  AnswerProperty(inputs, channel, "time", UtcTimeOfDay(CurrentInstant()));
  return 0;
}

}  // namespace ZYL
