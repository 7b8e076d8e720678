// The channel of one call: at most one answer, then the sink hears of it.
#include "zyl/channel.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "zylplatform/channel_sink.h"

namespace ZYL::internal {

// Every copy of a Channel points to one shared state, whose atomic flag lets a single answer
// through to the sink. The answering methods pack their arguments into an Answer and pass it to
// that state, while events and interruption queries go to the sink directly. Destroying the last
// copy destroys the state, which reports a call left unanswered.
struct ChannelState {
  explicit ChannelState(std::shared_ptr<zylplatform::ChannelSink> s) : sink(std::move(s)) {}
  ~ChannelState() {
    if (!answered.load(std::memory_order_acquire)) sink->OnReleasedUnanswered();
  }

  long Answer(zylplatform::Answer answer) {
    // The exchange tests and sets in one step: if two threads answer together, one reads false and
    // reaches the sink, the other reads true and gets -1.
    if (answered.exchange(true, std::memory_order_acq_rel)) return -1;
    sink->OnAnswer(std::move(answer));
    return 0;
  }

  static Channel Make(std::shared_ptr<zylplatform::ChannelSink> sink) {
    // Channel's constructor is private; this struct, as its friend, can call it for MakeChannel.
    return Channel(std::make_shared<ChannelState>(std::move(sink)));
  }

  const std::shared_ptr<zylplatform::ChannelSink> sink;
  std::atomic<bool> answered{false};
};

}  // namespace ZYL::internal

namespace ZYL {

Channel::Channel(std::shared_ptr<internal::ChannelState> state) : state_(std::move(state)) {}

Channel::~Channel() = default;

long Channel::AnswerSuccess(const Parameters& record) {
  return state_->Answer({zylplatform::AnswerKind::kSuccess, record, 0, {}});
}

long Channel::AnswerSuccess(Parameters&& record) {
  // The record is moved before the flag is tested, so a refused answer consumes it too.
  return state_->Answer({zylplatform::AnswerKind::kSuccess, std::move(record), 0, {}});
}

long Channel::AnswerError(const Parameters& record) {
  return state_->Answer({zylplatform::AnswerKind::kError, record, 0, {}});
}

long Channel::AnswerZYLError(long code, const VelUnicodeString& text) {
  return state_->Answer({zylplatform::AnswerKind::kZYLError, Parameters(), code, text});
}

long Channel::Emit(const VelUnicodeString& name, const Parameters& record) {
  if (state_->answered.load(std::memory_order_acquire)) return -1;
  return state_->sink->OnEvent(name, record);
}

bool Channel::IsInterrupted() const { return state_->sink->IsInterrupted(); }

}  // namespace ZYL

namespace zylplatform {

ChannelSink::~ChannelSink() = default;

ZYL::Channel MakeChannel(std::shared_ptr<ChannelSink> sink) {
  return ZYL::internal::ChannelState::Make(std::move(sink));
}

// With a 64-bit long, a code of 4294967301 (2^32 + 5) is stored as 5.
ZYL::Parameters ZYLErrorRecord(long code, const VelUnicodeString& text) {
  ZYL::Parameters record;
  // 32 bits, as "errorCode" is in every error record.
  record.WriteInt32("errorCode", static_cast<std::int32_t>(code));
  record.WriteString("error", text);
  return record;
}

}  // namespace zylplatform
