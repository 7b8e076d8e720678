// A channel sink that keeps what one call answered and emitted, and lets the
// host wait for the end of the call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "zylplatform/channel_sink.h"

namespace zylhost {

struct Event {
  VelUnicodeString name;
  ZYL::Parameters record;
};

class CallRecorder final : public zylplatform::ChannelSink {
 public:
  void OnAnswer(zylplatform::Answer answer) override;
  long OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) override;
  void OnReleasedUnanswered() override;
  bool IsInterrupted() const override { return interrupted_.load(std::memory_order_acquire); }
  void Interrupt() { interrupted_.store(true, std::memory_order_release); }

  // Ends the wait for the call at once, as if it had timed out, and tells
  // the call it is interrupted; an answer after this is dropped. Thread-safe.
  void Cut();

  // Waits until the call is answered, its channel released unanswered or the
  // wait cut, at most `timeout_ms` (negative: no limit). False on time-out
  // or when cut before the call ended.
  bool Wait(int timeout_ms);

  // The answer, if one came. Call after Wait.
  std::optional<zylplatform::Answer> TakeAnswer();
  std::vector<Event> TakeEvents();

 private:
  std::atomic<bool> interrupted_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool cut_ = false;
  std::optional<zylplatform::Answer> answer_;
  std::vector<Event> events_;
};

}  // namespace zylhost
