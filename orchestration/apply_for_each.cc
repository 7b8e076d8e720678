// zylApplyForEach: the calls go out in one pass; the answer is bound to the
// release of the state that their continuations share.
#include "orchestration/apply_for_each.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ZYL {

namespace {

using Records = std::vector<std::unique_ptr<Parameters>>;

// The answers of one zylApplyForEach call. Its last holder, whichever
// continuation the host lets go of last, sends the final answer.
class ApplyForEachState {
 public:
  ApplyForEachState(Node* node, const Channel& channel) : node_(node), channel_(channel) {}
  ApplyForEachState(const ApplyForEachState&) = delete;
  ApplyForEachState& operator=(const ApplyForEachState&) = delete;

  ~ApplyForEachState() {
    Parameters answer = node_->CreateParameters();
    answer.WriteParametersArray("successes", VelUnicodeString(Parameters::kElementType),
                                successes_);
    if (!errors_.empty()) {
      answer.WriteParametersArray("errors", VelUnicodeString(Parameters::kElementType), errors_);
    }
    channel_.AnswerSuccess(answer);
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
  for (const std::unique_ptr<Parameters>& element : elements) {
    OZ::NodeId id;
    node_->Select(pool, id, OZ::Criterion::Timeout(timeout));
    const CallOptions options(OZ::Interruption::none, OZ::TraceContext::none, false);
    const Callbacks callbacks(OnSuccess(Collect(state, true)), OnError(Collect(state, false)));
    node_->Call(id, function, version, *element, callbacks, options);
  }
  // Without elements, or with every answer already in, this sends the answer.
  state.reset();
  return 0;
}

}  // namespace ZYL
