// The call recorder.
#include "host/zylhost/call_recorder.h"

#include <chrono>

namespace zylhost {

// Collects a call's answer and events under one mutex while another thread waits for the end. An
// answer and an unanswered release both set done_ and wake the waiter. The Take methods move the
// results out, so each is for one use after Wait.
void CallRecorder::OnAnswer(zylplatform::Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  // An answer after the cut, to the interruption, comes too late.
  if (!cut_) answer_ = std::move(answer);
  done_ = true;
  ended_.notify_all();
}

long CallRecorder::OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back({name, record});
  return 0;
}

void CallRecorder::OnReleasedUnanswered() {
  std::lock_guard<std::mutex> hold(mutex_);
  done_ = true;
  ended_.notify_all();
}

void CallRecorder::Cut() {
  Interrupt();
  std::lock_guard<std::mutex> hold(mutex_);
  cut_ = true;
  ended_.notify_all();
}

bool CallRecorder::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  const auto over = [this] { return done_ || cut_; };
  if (timeout_ms < 0) {
    ended_.wait(hold, over);
  } else {
    ended_.wait_for(hold, std::chrono::milliseconds(timeout_ms), over);
  }
  // Returns done_ and not merely that the wait is over: a cut alone gives false, but a call that
  // had already ended gives true.
  return done_;
}

std::optional<zylplatform::Answer> CallRecorder::TakeAnswer() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::move(answer_);
}

std::vector<Event> CallRecorder::TakeEvents() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::move(events_);
}

}  // namespace zylhost
