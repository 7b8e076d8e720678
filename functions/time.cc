// zylDate and zylTime.
#include "functions/time.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "OZKernel.h"

namespace ZYL {

namespace {

using std::chrono::system_clock;

// Whole seconds since 1970-01-01 00:00:00 UTC, fractions cut off.
std::int64_t CurrentInstant() {
  return std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
      .count();
}

long AnswerText(const Parameters& inputs, Channel& channel, const char* key,
                const std::string& text) {
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteString(key, text);
  channel.AnswerSuccess(answer);
  return 0;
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
  return AnswerText(inputs, channel, "date", OZ::ctime64(CurrentInstant()));
}

long Time::OnCall(const Parameters& inputs, Channel& channel) {
  return AnswerText(inputs, channel, "time", UtcTimeOfDay(CurrentInstant()));
}

}  // namespace ZYL
