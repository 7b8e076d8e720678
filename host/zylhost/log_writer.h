// zylhost serve's log lines on standard error: "zylhost: MESSAGE" for a
// person (the default), or one JSON object a line for journald or a log
// shipper: {"time":…,"level":…,"event":…,"message":…,"fields":{…}}.
#pragma once

#include <mutex>
#include <string>

#include "zyl/parameters.h"

namespace zylhost {

enum class LogFormat { kText, kJson };
enum class LogLevel { kInfo, kWarning, kError };

class LogWriter {
 public:
  // Writes to `fd` (standard error by default).
  explicit LogWriter(LogFormat format, int fd = 2) : format_(format), fd_(fd) {}
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // One whole line, whatever the threads. `event` is a fixed name
  // (documented), `fields` what the message says in parts; text from the
  // network belongs in both only through Bounded.
  void Write(LogLevel level, const char* event, const std::string& message,
             const ZYL::Parameters& fields = ZYL::Parameters());

  // `line` (with its newline) as it is, whole.
  void WriteLine(const std::string& line);

  LogFormat format() const { return format_; }

 private:
  const LogFormat format_;
  const int fd_;
  std::mutex mutex_;  // one line at a time
};

// The line `Write` makes, without the time for text lines; `time` is the
// JSON's "time". For tests.
std::string FormatLogLine(LogFormat format, const std::string& time, LogLevel level,
                          const char* event, const std::string& message,
                          const ZYL::Parameters& fields);

// `text` from outside (a server's words, a peer's function name) fit for a
// line: at most `limit` bytes, control characters as '?'.
std::string Bounded(const std::string& text, std::size_t limit = 300);

}  // namespace zylhost
