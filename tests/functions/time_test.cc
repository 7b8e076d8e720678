// zylDate and zylTime: layouts, zones, and conversions on many threads.
#include "functions/time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OZKernel.h"
#include "recording_channel.h"

namespace {

// Sets TZ for the life of the object, then puts the former value back. The
// conversions read the zone once, so each change is followed by tzset.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    // No saved value means TZ was not set, and it must be unset again: an empty TZ would select
    // UTC instead of the system's zone.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Runs the function and returns the text of its single property. A failed read leaves the text
// empty and is reported here, so callers need no check of their own.
std::string Answered(ZYL::FunctionInterface& function, const char* key) {
  const zyltest::CallResult result = zyltest::Run(function, "{}");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.answered());
  EXPECT_EQ(result.kind(), zylplatform::AnswerKind::kSuccess);
  EXPECT_EQ(result.record().GetPropertyCount(), 1u);
  std::string text;
  EXPECT_GE(result.record().ReadString(key, text), 0);
  return text;
}

// Seconds of the day in "h:m:s" or in the clock part of a ctime text.
int SecondOfDay(const std::string& clock) {
  // %d takes numbers with or without leading zeros, so both layouts can be read: "9:5:3" and
  // "09:05:03" both give 32703.
  int hours = 0, minutes = 0, seconds = 0;
  EXPECT_EQ(std::sscanf(clock.c_str(), "%d:%d:%d", &hours, &minutes, &seconds), 3) << clock;
  return (hours * 60 + minutes) * 60 + seconds;
}

TEST(Calendar, Ctime64HasTheCtimeLayoutInTheLocalZone) {
  struct Case {
    const char* zone;
    std::int64_t time;
    const char* text;
  };
  // A zone string gives what is added to local time to reach UTC, so "IST-5:30" is ahead of UTC
  // and "EST5" behind it: 1700000000 is 22:13:20 in UTC and 17:13:20 there.
  const Case cases[] = {
      {"UTC0", 0, "Thu Jan  1 00:00:00 1970\n"},
      {"UTC0", 1000000000, "Sun Sep  9 01:46:40 2001\n"},
      {"UTC0", -1, "Wed Dec 31 23:59:59 1969\n"},
      {"IST-5:30", 0, "Thu Jan  1 05:30:00 1970\n"},
      {"EST5", 1700000000, "Tue Nov 14 17:13:20 2023\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + std::string(" ") + std::to_string(c.time));
    // Destroyed at the end of each pass, so every case starts from the former zone.
    ScopedZone zone(c.zone);
    EXPECT_EQ(OZ::ctime64(c.time), c.text);
  }
}

TEST(Calendar, UtcTimeOfDayHasNoLeadingZeros) {
  struct Case {
    std::int64_t time;
    const char* text;
  };
  // Only the rest after whole days counts: 1000000000 leaves 6400 seconds, which is 1:46:40. For
  // -1 the C++ remainder is negative and has to be brought up to 86399.
  const Case cases[] = {
      {0, "0:0:0"},
      {9 * 3600 + 5 * 60 + 3, "9:5:3"},
      {86400 + 23 * 3600 + 59 * 60 + 30, "23:59:30"},
      {1000000000, "1:46:40"},
      {-1, "23:59:59"},  // before 1970 the day still starts at midnight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(ZYL::UtcTimeOfDay(c.time), c.text);
  }
}

TEST(Date, AnswersTheCtimeLayoutWithItsNewline) {
  ZYL::Date date;
  const std::string text = Answered(date, "date");
  // The ctime layout has 24 characters, and the newline makes 25.
  EXPECT_EQ(text.size(), 25u);
  EXPECT_THAT(text, testing::MatchesRegex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
                                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                          "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                                          "[0-9]{4}\n"));
}

TEST(Time, AnswersHoursMinutesSecondsWithoutLeadingZeros) {
  ZYL::Time time;
  const std::string text = Answered(time, "time");
  // A zero stands alone, and other numbers start with 1 to 9, so "0" and "10" match but "05" does
  // not.
  const std::string field = "(0|[1-9][0-9]?)";
  EXPECT_THAT(text, testing::MatchesRegex(field + ":" + field + ":" + field));
}

TEST(Date, IsLocalWhileTimeIsUtc) {
  ScopedZone zone("IST-5:30");
  ZYL::Date date;
  ZYL::Time time;
  // The clock part starts after "Thu Jan  1 ", which is 11 characters. The date is asked first, so
  // a second passing between the calls can only make the difference smaller.
  const int local = SecondOfDay(Answered(date, "date").substr(11, 8));
  const int utc = SecondOfDay(Answered(time, "time"));
  // The two calls may straddle a second.
  const int offset = ((local - utc) % 86400 + 86400) % 86400;
  // The remainder above handles the two clocks lying on either side of midnight: 01:00 local and
  // 19:30 UTC give -66600, which becomes 19800.
  EXPECT_GE(offset, 5 * 3600 + 30 * 60 - 1);
  EXPECT_LE(offset, 5 * 3600 + 30 * 60);
}

TEST(Date, CallsOnManyThreadsEachGetTheirOwnText) {
  ZYL::Date date;
  ZYL::Time time;
  constexpr int kThreads = 8;
  std::vector<std::string> dates(kThreads);
  std::vector<std::string> times(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own elements of vectors already at full size, so they need no lock.
    threads.emplace_back([&, i] {
      for (int call = 0; call < 50; ++call) {
        dates[i] = Answered(date, "date");
        times[i] = Answered(time, "time");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(dates[i].size(), 25u) << dates[i];
    EXPECT_FALSE(times[i].empty());
  }
}

}  // namespace
