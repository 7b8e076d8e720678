// Log lines, text or JSON.
#include "host/zylhost/log_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "host/zylhost/trace.h"

namespace zylhost {

namespace {

// Formats log events as plain text or JSON and writes them to a file descriptor. Write has
// FormatLogLine build the complete line, then passes it to WriteLine, which holds the mutex until
// the last byte. Bounded is a separate step for callers.
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

}  // namespace

// Cuts first and then appends the dots, so 305 bytes under a limit of 300 come back as 303.
std::string Bounded(const std::string& text, std::size_t limit) {
  std::string out = text.size() > limit ? text.substr(0, limit) + "..." : text;
  // The unsigned cast keeps UTF-8 bytes from 0x80 up, which a signed char would compare as
  // negative.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string FormatLogLine(LogFormat format, const std::string& time, LogLevel level,
                          const char* event, const std::string& message,
                          const ZYL::Parameters& fields) {
  // Text lines drop time, level, event and fields.
  if (format == LogFormat::kText) return "zylhost: " + message + "\n";
  ZYL::Parameters line;
  line.WriteString("time", time);
  line.WriteString("level", LevelName(level));
  line.WriteString("event", event);
  line.WriteString("message", message);
  line.WriteParameters("fields", fields);
  return line.ExportToUtf8() + "\n";
}

void LogWriter::Write(LogLevel level, const char* event, const std::string& message,
                      const ZYL::Parameters& fields) {
  WriteLine(FormatLogLine(format_, format_ == LogFormat::kJson ? UtcNow() : std::string(), level,
                          event, message, fields));
}

void LogWriter::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Whole or cut short by a closed or full standard error, never interleaved.
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    // An interrupted write resumes at the same offset; other failures drop the rest of the line
    // silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace zylhost
