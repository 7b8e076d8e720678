// The recording channel and its helpers.
#include "recording_channel.h"

#include <cstdio>
#include <cstdlib>

namespace zyltest {

// Records under one mutex what a call tells its channel, so a test can read it from another
// thread. Run makes a fresh sink, wraps it in a channel and calls the function; Wait blocks on
// ended_, which both an answer and an unanswered release notify. The accessors return copies,
// which stay usable after the lock is gone.
void RecordingSink::OnAnswer(zylplatform::Answer answer) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++answers_;
    // A later answer replaces the earlier one, but answers_ still counts both, so a test can
    // notice a duplicate.
    answer_ = std::move(answer);
  }
  ended_.notify_all();
}

long RecordingSink::OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) {
  std::lock_guard<std::mutex> hold(mutex_);
  // With a negative event_status the event is refused and leaves no trace in events_.
  if (event_status >= 0) events_.push_back({name, record});
  return event_status;
}

void RecordingSink::OnReleasedUnanswered() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    released_unanswered_ = true;
  }
  ended_.notify_all();
}

std::optional<zylplatform::Answer> RecordingSink::answer() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return answer_;
}

std::vector<RecordedEvent> RecordingSink::events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

int RecordingSink::answers() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return answers_;
}

bool RecordingSink::released_unanswered() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return released_unanswered_;
}

std::optional<zylplatform::Answer> RecordingSink::Wait(std::chrono::milliseconds patience) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate also covers an ending that came before the wait began, and spurious wake-ups. A
  // time-out and an unanswered release both return an empty optional; released_unanswered() tells
  // them apart.
  ended_.wait_for(hold, patience, [this] { return answer_.has_value() || released_unanswered_; });
  return answer_;
}

CallResult Run(ZYL::FunctionInterface& function, const ZYL::Parameters& inputs, bool interrupted) {
  CallResult result;
  result.sink = std::make_shared<RecordingSink>();
  result.sink->interrupted = interrupted;
  ZYL::Channel channel = zylplatform::MakeChannel(result.sink);
  result.status = function.OnCall(inputs, channel);
  return result;
}

CallResult Run(ZYL::FunctionInterface& function, const std::string& inputs_json, bool interrupted) {
  return Run(function, Record(inputs_json), interrupted);
}

ZYL::Parameters Record(std::string_view json) {
  ZYL::Parameters record;
  std::string error;
  if (!record.ImportFromUtf8(json, &error)) {
    // The length is passed explicitly because a string_view need not end in a null byte.
    std::fprintf(stderr, "bad test record %.*s: %s\n", static_cast<int>(json.size()), json.data(),
                 error.c_str());
    std::abort();
  }
  return record;
}

}  // namespace zyltest
