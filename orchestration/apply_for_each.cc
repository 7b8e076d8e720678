// zylApplyForEach: the calls go out in one pass; the answer is bound to the
// release of the state that their continuations share.
#include "orchestration/apply_for_each.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "functions/base/answers.h"

namespace ZYL {

namespace {

// The longest a selection waits before it looks at interruption again.
constexpr int kLongestSelectWait = 500;
// The code of the record that stands for the elements an interruption left
// uncalled.
constexpr int kInterruptedCode = -3;

using Records = std::vector<std::unique_ptr<Parameters>>;

// The answers of one zylApplyForEach call. Its last holder, whichever
// continuation the host lets go of last, sends the final answer.
class ApplyForEachState {
 public:
  ApplyForEachState(Node* node, const Channel& channel) : node_(node), channel_(channel) {}
  ApplyForEachState(const ApplyForEachState&) = delete;
  ApplyForEachState& operator=(const ApplyForEachState&) = delete;

  // An answer too deep to collect makes the whole answer an error: a success
  // always holds every record collected, and "successes".
  ~ApplyForEachState() {
    Parameters answer = node_->CreateParameters();
    const VelUnicodeString type(Parameters::kElementType);
    const bool fits =
        answer.WriteParametersArray("successes", type, successes_) >= 0 &&
        (errors_.empty() || answer.WriteParametersArray("errors", type, errors_) >= 0);
    if (fits) {
      channel_.AnswerSuccess(answer);
    } else {
      AnswerTooDeep(node_->CreateParameters(), channel_);
    }
  }

  // Continuations of different calls may run at once: the lock keeps every
  // record. The copy is made before it, so the lock guards a push only.
  void Append(bool success, const Parameters& record) {
    auto copy = std::make_unique<Parameters>(record);
    std::lock_guard<std::mutex> hold(mutex_);
    (success ? successes_ : errors_).push_back(std::move(copy));
  }

 private:
  Node* const node_;
  Channel channel_;
  std::mutex mutex_;
  Records successes_;  // guarded by mutex_
  Records errors_;     // guarded by mutex_
};

Continuation Collect(const std::shared_ptr<ApplyForEachState>& state, bool success) {
  return [state, success](const Parameters& record) {
    state->Append(success, record);
    return 0L;
  };
}

// Node::Select with Timeout(timeout), waiting in steps so that an
// interruption ends the wait within one step. False when the call is
// interrupted: the element is then not called.
bool SelectUnlessInterrupted(Node& node, const VelUnicodeString& pool, OZ::NodeId& id, int timeout,
                             const Channel& channel) {
  if (channel.IsInterrupted()) return false;
  if (timeout <= kLongestSelectWait) {
    node.Select(pool, id, OZ::Criterion::Timeout(timeout));
    return true;
  }
  // A step that fails at once still counts its whole time: no spinning.
  for (int remaining = timeout; remaining > 0; remaining -= kLongestSelectWait) {
    const int step = std::min(remaining, kLongestSelectWait);
    if (node.Select(pool, id, OZ::Criterion::Timeout(step)) >= 0) return true;
    if (channel.IsInterrupted()) return false;
  }
  return true;  // a failed selection: the call goes out with the id unfilled
}

// The error record that says how many elements an interruption left uncalled.
Parameters Interrupted(const Node& node, std::size_t uncalled, std::size_t total) {
  Parameters record = node.CreateParameters();
  record.WriteInt32("errorCode", kInterruptedCode);
  record.WriteString("error", "interrupted: " + std::to_string(uncalled) + " of " +
                                  std::to_string(total) + " elements not called");
  return record;
}

}  // namespace

long ApplyForEach::OnCall(const Parameters& inputs, Channel& channel) {
  VelUnicodeString function;
  inputs.ReadString("function", function);
  VelUnicodeString pool;
  inputs.ReadString("pool", pool);
  int version = -1;
  inputs.ReadInt32("version", version);
  int timeout = -1;
  inputs.ReadInt32("timeout", timeout);
  Records elements;
  inputs.ReadParametersArray("inputs", VelUnicodeString(Parameters::kElementType), elements);

  auto state = std::make_shared<ApplyForEachState>(node_, channel);
  std::size_t called = 0;
  for (const std::unique_ptr<Parameters>& element : elements) {
    OZ::NodeId id;
    if (!SelectUnlessInterrupted(*node_, pool, id, timeout, channel)) break;
    const CallOptions options(OZ::Interruption::none, OZ::TraceContext::none, false);
    const Callbacks callbacks(OnSuccess(Collect(state, true)), OnError(Collect(state, false)));
    node_->Call(id, function, version, *element, callbacks, options);
    ++called;
  }
  if (called < elements.size()) {
    state->Append(false, Interrupted(*node_, elements.size() - called, elements.size()));
  }
  // Without elements, or with every answer already in, this sends the answer.
  state.reset();
  return 0;
}

}  // namespace ZYL
