// Counting a node's calls for the services protocol.
#include "remote/endpoint_counters.h"

#include "remote/wire.h"

namespace zylruntime::remote {

// Counts calls and errors with relaxed atomics, since no count orders other memory, and keeps the
// last error's text under a mutex. Answered and Refused both pass failures to NoteError, which
// bounds the text, and Read gathers the figures. Answered leaves the request count to Received,
// while Refused adds to it itself.
void EndpointCounters::Answered(const RemoteAnswer& answer,
                                std::chrono::steady_clock::duration took) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  // The sum is unsigned: a negative duration would wrap to a huge value.
  if (ns > 0) processing_ns_.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
  if (answer.kind == AnswerKind::kZYLError) {
    NoteError("zylError " + std::to_string(answer.code) + ": " + answer.text);
  } else if (answer.kind == AnswerKind::kError) {
    // A function's own error record; its "error" text when it has one.
    std::string text;
    if (answer.record.ReadString("error", text) < 0) text = answer.record.ExportToUtf8();
    NoteError("error: " + text);
  }
}

void EndpointCounters::Refused(long code, std::string_view text, bool busy) {
  requests_.fetch_add(1, std::memory_order_relaxed);
  if (busy) busy_.fetch_add(1, std::memory_order_relaxed);
  NoteError("zylError " + std::to_string(code) + ": " + std::string(text));
}

void EndpointCounters::NoteError(const std::string& text) {
  std::string bounded = BoundedText(text, kMaxLastErrorBytes);
  // Count and text change under one lock, which Read takes too, so a snapshot's error count and
  // last error match.
  std::lock_guard<std::mutex> hold(mutex_);
  errors_.fetch_add(1, std::memory_order_relaxed);
  last_error_ = std::move(bounded);
}

EndpointCounters::Snapshot EndpointCounters::Read() const {
  Snapshot snapshot;
  snapshot.requests = requests_.load(std::memory_order_relaxed);
  snapshot.busy = busy_.load(std::memory_order_relaxed);
  snapshot.processing_ns = processing_ns_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(mutex_);
  snapshot.errors = errors_.load(std::memory_order_relaxed);
  snapshot.last_error = last_error_;
  return snapshot;
}

std::string BoundedText(std::string_view text, std::size_t bytes) {
  std::size_t end = text.size();
  if (end > bytes) {
    // With a limit of 2, "aé" (61 C3 A9) would be cut before A9, a continuation byte; stepping
    // back to C3 leaves "a".
    end = bytes;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  }
  std::string bounded(text.substr(0, end));
  // One byte replaces one byte, so the bound still holds.
  for (char& c : bounded)
    if (static_cast<unsigned char>(c) < 0x20U || c == '\x7f') c = ' ';
  return bounded;
}

}  // namespace zylruntime::remote
