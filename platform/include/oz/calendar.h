// Calendar conversions of the runtime that are safe from many threads at once:
// each call gets its own result.
#pragma once

#include <cstdint>
#include <string>

namespace OZ {

// The standard ctime text of `time` (whole seconds since 1970-01-01 00:00:00
// UTC) in the machine's local time zone, such as "Wed Jun 30 21:49:08 1993\n":
// 25 characters with the newline, English names whatever the locale, the day
// of the month padded with a blank. Empty when the time cannot be converted.
// The zone is read at the first conversion (and again by the C library's
// tzset), not at every call.
std::string ctime64(std::int64_t time);

}  // namespace OZ
