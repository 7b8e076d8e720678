// OZ::Message and OZ::SendOptions: what a kernel node sends, and how.
#pragma once

#include "VelUnicodeString.h"
#include "oz/options.h"

namespace OZ {

// A text message; sending takes its own copy of the text.
class Message {
 public:
  explicit Message(const VelUnicodeString& text) : text_(text) {}
  const VelUnicodeString& GetText() const { return text_; }

 private:
  VelUnicodeString text_;
};

// How long a send may wait for the hypervisor to take the message. A send
// also names its interruption and tracing contexts; this kernel has no value
// for either but `none`, so nothing of them is kept.
class SendOptions {
 public:
  // The bound the kernel uses when the options give none.
  static constexpr int kDefaultTimeoutMilliseconds = 2000;

  // `timeout`: milliseconds; -1 (or any value below 1): the default bound.
  SendOptions(int timeout, const Interruption& /*interruption*/, const TraceContext& /*trace*/)
      : timeout_(timeout) {}

  // The bound in force, always positive.
  int GetTimeoutMilliseconds() const {
    return timeout_ > 0 ? timeout_ : kDefaultTimeoutMilliseconds;
  }

 private:
  int timeout_;
};

}  // namespace OZ
