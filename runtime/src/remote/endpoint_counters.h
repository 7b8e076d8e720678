// What one node served to other hosts, as the services protocol reports an
// endpoint: requests, errors and the last one, time spent, busy refusals.
// Written on delivery and worker threads, read by whoever answers a STATS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zylruntime::remote {

struct RemoteAnswer;

// The longest last error kept, in bytes: it may quote a caller's text.
inline constexpr std::size_t kMaxLastErrorBytes = 256;

class EndpointCounters {
 public:
  struct Snapshot {
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    std::uint64_t busy = 0;
    std::uint64_t processing_ns = 0;
    std::string last_error;  // empty: none yet
  };

  // A call came; each is answered once through Answered or Refused.
  void Received() { requests_.fetch_add(1, std::memory_order_relaxed); }
  // The call's answer went out after running for `took`.
  void Answered(const RemoteAnswer& answer, std::chrono::steady_clock::duration took);
  // Answered at once, without running, with zylError `code`; `busy` when
  // refused by the admission limit.
  void Refused(long code, std::string_view text, bool busy);

  Snapshot Read() const;

 private:
  void NoteError(const std::string& text);

  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> errors_{0};
  std::atomic<std::uint64_t> busy_{0};
  std::atomic<std::uint64_t> processing_ns_{0};
  mutable std::mutex mutex_;
  std::string last_error_;  // guarded by mutex_
};

// `text` cut to at most `bytes` at a character boundary, control characters
// replaced by blanks: what leaves this host or reaches a terminal.
std::string BoundedText(std::string_view text, std::size_t bytes);

}  // namespace zylruntime::remote
