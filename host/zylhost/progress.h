// The progress line of a fan-out: elements answered of all, errors so far,
// rate and time left, redrawn in place on standard error while the fan-out
// runs longer than about a second, and erased at its end. Only a terminal
// gets it: a pipe or a file never sees a byte of it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "zylruntime/network.h"

namespace zylhost {

class Progress {
 public:
  // Draws on `fd` when `wanted` and `fd` is a terminal.
  Progress(int fd, bool wanted);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  bool active() const { return active_; }
  // Counts the answers of the element calls `caller` makes of `function`,
  // as the trace sees them; it runs on the threads that deliver them.
  zylruntime::TraceHook Hook(const std::string& caller, const std::string& function);
  // Starts the clock for a fan-out of `total` elements.
  void Begin(std::size_t total);
  // Stops drawing and erases the line, if one was drawn.
  void End();

  // The line for `answered` of `total` with `errors`, `elapsed` in.
  static std::string Line(std::size_t answered, std::size_t total, std::size_t errors,
                          std::chrono::duration<double> elapsed);

 private:
  void Draw();
  void Write(const std::string& text);

  const int fd_;
  const bool active_;
  std::size_t total_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> errors_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;  // guarded by mutex_
  bool drawn_ = false;   // only the drawing thread touches it before End joins it
  std::thread drawer_;
};

}  // namespace zylhost
