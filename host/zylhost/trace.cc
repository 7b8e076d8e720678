// Trace lines on standard error.
#include "host/zylhost/trace.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "host/zylhost/answer_line.h"

namespace zylhost {

// Renders finished calls between nodes as JSON lines on standard error, and supplies the time and
// outcome helpers that this takes. The hook builds a whole line from the call's names, its outcome
// and its duration before it takes a lock, so threads wait for each other only while writing.
// Wall-clock time stamps the line, whereas the duration comes from the steady clock, which clock
// adjustments do not disturb.
std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The date and time fill 19 of the 32 bytes, which leaves room for ".123Z" and the terminator.
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

void WriteOutcome(const zylruntime::CallTrace& call, ZYL::Parameters& out) {
  out.WriteString("answer", AnswerKindName(call.answer));
  if (call.answer == zylplatform::AnswerKind::kSuccess) return;
  std::int64_t code = 0;
  // A negative result means that the field could not be read, and the key is then left out.
  if (call.record.ReadInt64("errorCode", code) >= 0) out.WriteInt64("code", code);
  std::string text;
  if (call.record.ReadString("error", text) >= 0) out.WriteString("text", text);
}

double MillisecondsSince(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Counting whole microseconds first keeps three decimals: 1234 microseconds become 1.234.
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) /
         1000.0;
}

zylruntime::TraceHook TraceToStandardError() {
  // Shared ownership lets copies of the hook use one mutex and keeps it alive as long as any of
  // them.
  auto lock = std::make_shared<std::mutex>();
  return [lock](const zylruntime::CallTrace& call) {
    ZYL::Parameters line;
    line.WriteString("time", UtcNow());
    line.WriteString("caller", call.caller);
    line.WriteString("callee", call.callee);
    line.WriteString("function", call.function);
    line.WriteInt32("version", call.version);
    WriteOutcome(call, line);
    line.WriteDouble("durationMs", MillisecondsSince(call.started));
    const std::string text = line.ExportToUtf8() + "\n";
    std::lock_guard<std::mutex> hold(*lock);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
}

}  // namespace zylhost
