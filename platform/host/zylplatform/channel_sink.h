// For hosts: where the answers and events of a call's channel go.
#pragma once

#include <memory>

#include "VelUnicodeString.h"
#include "zyl/channel.h"
#include "zyl/parameters.h"

namespace zylplatform {

enum class AnswerKind { kSuccess, kError, kZYLError };

struct Answer {
  AnswerKind kind = AnswerKind::kSuccess;
  ZYL::Parameters record;  // success and error answers
  long code = 0;           // zylError answers
  VelUnicodeString text;   // zylError answers
};

// Receives what one call's channel is told. Called on whatever thread the
// function answers or emits on; the channel guarantees at most one OnAnswer,
// and that OnReleasedUnanswered comes only when no OnAnswer came.
class ChannelSink {
 public:
  virtual ~ChannelSink();
  virtual void OnAnswer(Answer answer) = 0;
  // The status returned to the emitter; negative refuses the event.
  virtual long OnEvent(const VelUnicodeString& name, const ZYL::Parameters& record) = 0;
  // The last copy of the channel went away without an answer.
  virtual void OnReleasedUnanswered() = 0;
  virtual bool IsInterrupted() const = 0;
};

// A channel whose answer, events and release go to `sink`.
ZYL::Channel MakeChannel(std::shared_ptr<ChannelSink> sink);

// The record form of a zylError answer, as continuations receive it:
// {"errorCode": code, "error": text}, the code as a 32-bit integer like every
// error record's.
ZYL::Parameters ZYLErrorRecord(long code, const VelUnicodeString& text);

}  // namespace zylplatform
