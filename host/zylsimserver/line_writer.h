// Lines for a file descriptor, written by a thread of their own: a reader
// that stops reading fills a bounded queue, never blocks the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace zylsim {

// Lines queued for one descriptor may take this many bytes, the line being
// written included.
inline constexpr std::size_t kLineQueueBytes = 1 << 20;
// How long closing waits for the queued lines to be written.
inline constexpr std::chrono::milliseconds kFlushLimit{1000};

class LineWriter {
 public:
  // Starts the writing thread; std::system_error when it cannot start.
  explicit LineWriter(int fd, std::size_t capacity = kLineQueueBytes);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter() { Close(); }

  // Waits up to kFlushLimit for the queued lines to be written; a writer
  // still blocked then is left to end with the process. Lines written later
  // may never be written.
  void Close();

  // Queues `line` (its newline included) and returns at once: true, or
  // false when it does not fit, the line then dropped and counted.
  // Thread-safe.
  bool Write(std::string line);

  // Lines dropped so far, whether refused by Write or failed to write.
  std::uint64_t dropped() const;

 private:
  // Shared with the writing thread, which may outlive the writer.
  struct State {
    explicit State(int fd, std::size_t capacity) : fd(fd), capacity(capacity) {}
    const int fd;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;  // guarded by mutex, as are the fields below
    std::size_t bytes = 0;          // queued and being written
    std::uint64_t dropped = 0;
    bool closing = false;
  };

  static void Drain(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

// Where zylsimserver writes once it serves: its workload lines on standard
// output, its reports on standard error.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  // Flushes the workload lines, then says how many were lost, if any.
  ~Console();

  // Queues `line`; a line that does not fit is dropped and reported.
  void WorkloadLine(std::uint64_t server, std::string line);
  // Queues `text` with "zylsimserver: " before it on standard error.
  void Report(const std::string& text);

 private:
  LineWriter err_{2};
  LineWriter out_{1};
};

}  // namespace zylsim
