// The queue of lines and the thread that writes them.
#include "host/zylsimserver/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zylsim {

namespace {

// All of `line`, or false when the descriptor refuses it.
bool WriteAll(int fd, const std::string& line) {
  // The system may take only part of the line: if 60 of 100 bytes go out, the next round offers
  // the remaining 40. An interrupted call is simply repeated.
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LineWriter::LineWriter(int fd, std::size_t capacity)
    : state_(std::make_shared<State>(fd, capacity)) {
  // Detached rather than joined: a writer blocked on a full pipe holds its
  // own share of the state, and the process's end takes it down.
  std::thread([state = state_] { Drain(state); }).detach();
}

void LineWriter::Close() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // A second call returns at once, without waiting for the queue.
  if (state_->closing) return;
  state_->closing = true;
  state_->changed.notify_all();
  // The wait gives up the mutex, so Drain can go on emptying the queue. The limit keeps a blocked
  // descriptor from holding up the caller for good.
  state_->changed.wait_for(lock, kFlushLimit, [this] { return state_->bytes == 0; });
}

bool LineWriter::Write(std::string line) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A line is taken whole or not at all. With a capacity of 100 and 90 bytes pending, 10 more fit
  // and 11 are dropped.
  if (state_->bytes + line.size() > state_->capacity) {
    ++state_->dropped;
    return false;
  }
  state_->bytes += line.size();
  state_->lines.push_back(std::move(line));
  state_->changed.notify_all();
  return true;
}

std::uint64_t LineWriter::dropped() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->dropped;
}

void LineWriter::Drain(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return !state->lines.empty() || state->closing; });
    // Reached with an empty queue only when closing, so lines queued before that are tried first.
    if (state->lines.empty()) return;
    const std::string line = std::move(state->lines.front());
    state->lines.pop_front();
    // Released during the write, which may block, so that callers of Write do not wait for the
    // descriptor.
    lock.unlock();
    const bool written = WriteAll(state->fd, line);
    lock.lock();
    state->dropped += written ? 0 : 1;
    // Subtracted only after the write, so zero bytes in Close means that nothing is still in
    // flight.
    state->bytes -= line.size();
    state->changed.notify_all();
  }
}

Console::~Console() {
  // Closing first lets the count below include lines that failed during the flush.
  out_.Close();
  if (const std::uint64_t lost = out_.dropped(); lost > 0) {
    Report(std::to_string(lost) +
           " workload lines were dropped: standard output did not take them");
  }
}

void Console::WorkloadLine(std::uint64_t server, std::string line) {
  if (out_.Write(std::move(line))) return;
  Report("standard output is full: the workload line of server " + std::to_string(server) +
         " is dropped (" + std::to_string(out_.dropped()) + " dropped so far)");
}

void Console::Report(const std::string& text) { err_.Write("zylsimserver: " + text + "\n"); }

}  // namespace zylsim
