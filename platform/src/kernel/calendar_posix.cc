// The calendar conversions on POSIX: the reentrant forms, so that no call
// shares the C library's static result buffers with another.
#include <ctime>
#include <string>

#include "oz/calendar.h"

namespace OZ {

std::string ctime64(std::int64_t time) {
  const std::time_t seconds = static_cast<std::time_t>(time);
  std::tm fields;
  char text[26];  // the layout's 25 characters and the terminator
  if (localtime_r(&seconds, &fields) == nullptr || asctime_r(&fields, text) == nullptr) return {};
  return text;
}

}  // namespace OZ
