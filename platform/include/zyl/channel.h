// ZYL::Channel: the reply end of one call.
//
// Exactly one answer per call: the first answer is accepted (status 0), every
// later one is refused with a negative status. Events may be emitted before
// the answer. Copies share the call; any copy may answer, from any thread.
// When the last copy goes away without an answer, the host is told so.
#pragma once

#include <memory>

class VelUnicodeString;

namespace ZYL {

class Parameters;

namespace internal {
struct ChannelState;
}  // namespace internal

class Channel {
 public:
  Channel(const Channel& other) = default;
  Channel(Channel&& other) noexcept = default;
  Channel& operator=(const Channel& other) = default;
  Channel& operator=(Channel&& other) noexcept = default;
  ~Channel();

  long AnswerSuccess(const Parameters& record);
  // The same, taking the record over instead of copying it.
  long AnswerSuccess(Parameters&& record);
  long AnswerError(const Parameters& record);
  long AnswerZYLError(long code, const VelUnicodeString& text);
  // Publishes an event on the call; refused once the call is answered.
  long Emit(const VelUnicodeString& name, const Parameters& record);
  // True once the node running the call has begun to stop.
  bool IsInterrupted() const;

 private:
  friend struct internal::ChannelState;
  explicit Channel(std::shared_ptr<internal::ChannelState> state);
  std::shared_ptr<internal::ChannelState> state_;
};

}  // namespace ZYL
