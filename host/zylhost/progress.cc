// Drawing the progress line from a thread of its own, a few times a second.
#include "host/zylhost/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace zylhost {

namespace {

// A fan-out that ends sooner shows nothing at all.
constexpr auto kFirstDraw = std::chrono::milliseconds(1000);
constexpr auto kRedraw = std::chrono::milliseconds(200);

// "\r", the line, and the rest of the terminal's line cleared.
constexpr char kReturn[] = "\r";
constexpr char kClearToEnd[] = "\x1b[K";

}  // namespace

// active_ is settled here for the object's whole life. When it is false, Begin starts no thread,
// so End and the destructor find nothing to join and write nothing.
Progress::Progress(int fd, bool wanted) : fd_(fd), active_(wanted && isatty(fd) == 1) {}

Progress::~Progress() { End(); }

// The hook holds a pointer to this object, so the object must outlive every use of the hook; the
// two names are copied into it.
zylruntime::TraceHook Progress::Hook(const std::string& caller, const std::string& function) {
  return [this, caller, function](const zylruntime::CallTrace& call) {
    if (call.caller != caller || call.function != function) return;
    if (call.answer != zylplatform::AnswerKind::kSuccess)
      errors_.fetch_add(1, std::memory_order_relaxed);
    // A failed answer adds to both counters, so errors are part of the answered count. Relaxed
    // order is enough because the counters guard no other data; a redraw may briefly show one
    // ahead of the other.
    answered_.fetch_add(1, std::memory_order_relaxed);
  };
}

void Progress::Begin(std::size_t total) {
  // The joinable test matters: assigning to drawer_ while it still owns a running thread would
  // terminate the process.
  if (!active_ || total == 0 || drawer_.joinable()) return;
  // total_ and start_ are set before the thread is created, so Draw reads them without a lock.
  total_ = total;
  start_ = std::chrono::steady_clock::now();
  drawer_ = std::thread(&Progress::Draw, this);
}

void Progress::End() {
  if (!drawer_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wakeup from falling between Draw's test of
    // ending_ and its wait, which would delay the end by up to a full period.
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  drawer_.join();
  // After the join no other thread touches drawn_, and no redraw can follow the erasing.
  if (drawn_) Write(std::string(kReturn) + kClearToEnd);
}

void Progress::Draw() {
  std::unique_lock<std::mutex> hold(mutex_);
  // True means End came within the first second: drawn_ stays false and nothing needs erasing.
  if (wake_.wait_for(hold, kFirstDraw, [this] { return ending_; })) return;
  do {
    const std::string line =
        Line(answered_.load(std::memory_order_relaxed), total_,
             errors_.load(std::memory_order_relaxed), std::chrono::steady_clock::now() - start_);
    Write(kReturn + line + kClearToEnd);
    drawn_ = true;
  } while (!wake_.wait_for(hold, kRedraw, [this] { return ending_; }));
}

std::string Progress::Line(std::size_t answered, std::size_t total, std::size_t errors,
                           std::chrono::duration<double> elapsed) {
  std::string line = "zylhost: " + std::to_string(answered) + " of " + std::to_string(total) +
                     " elements answered, " + std::to_string(errors) +
                     (errors == 1 ? " error" : " errors");
  const double seconds = elapsed.count();
  // Without this, the rate or the time left would divide by zero.
  if (seconds <= 0 || answered == 0) return line;
  const double rate = static_cast<double>(answered) / seconds;
  char text[64];
  std::snprintf(text, sizeof text, ", %.0f/s", rate);
  line += text;
  if (answered < total) {
    // The unrounded rate is used: 3 of 10 in 2 s is 1.5/s, shown as 2/s, and 7 / 1.5 = 4.67 is
    // shown as 5 s left.
    const double left = static_cast<double>(total - answered) / rate;
    std::snprintf(text, sizeof text, ", about %.0f s left", std::ceil(left));
    line += text;
  }
  return line;
}

void Progress::Write(const std::string& text) {
  // A terminal takes it in one go; a short write only loses a redraw.
  if (write(fd_, text.data(), text.size()) < 0) return;
}

}  // namespace zylhost
