// The fan-out's state: one thread at a time makes the calls (the "pumper"),
// continuations settle answers under the lock and, when nobody is making
// calls, make the ones their answer left room for.
#include "orchestration/fanout_state.h"

#include <algorithm>
#include <string>
#include <utility>

#include "functions/base/answers.h"

namespace ZYL {

namespace {

// The longest a selection waits before it looks at interruption again.
constexpr int kLongestSelectWait = 500;
// The code of the record that stands for the elements an interruption left
// uncalled.
constexpr int kInterruptedCode = -3;

// A member that answered this stopped before the call ran.
constexpr int kStoppedCode = 3;
// The most members a fan-out remembers as stopped, and the most selections
// made to find a member that is not one of them.
constexpr std::size_t kMostStoppedMembers = 64;
constexpr int kMostReselections = 8;

// Codes that certify the call never ran on the member that answered them:
// stopped before running, busy, could not be sent. A cancel (11) is the
// caller's own doing and every other code may have had effects.
bool NeverRan(const Parameters& record) {
  int code = 0;
  if (record.ReadInt32("errorCode", code) < 0) return false;
  return code == 3 || code == 9 || code == 10;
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

std::unique_ptr<Parameters> Interrupted(const Node& node, std::size_t uncalled, std::size_t total) {
  auto record = std::make_unique<Parameters>(node.CreateParameters());
  record->WriteInt32("errorCode", kInterruptedCode);
  record->WriteString("error", "interrupted: " + std::to_string(uncalled) + " of " +
                                   std::to_string(total) + " elements not called");
  return record;
}

}  // namespace

FanoutState::FanoutState(Node* node, const Channel& channel, FanoutSettings settings,
                         Records elements)
    : node_(node),
      channel_(channel),
      settings_(std::move(settings)),
      elements_(std::move(elements)) {
  if (settings_.with_index) outcomes_.resize(elements_.size());
}

// An answer too deep to collect makes the whole answer an error: a success
// always holds every record collected, and "successes".
FanoutState::~FanoutState() {
  const VelUnicodeString type(Parameters::kElementType);
  std::vector<std::uint64_t> success_indexes;
  std::vector<std::uint64_t> error_indexes;
  if (settings_.with_index) {
    for (std::size_t element = 0; element < outcomes_.size(); ++element) {
      Outcome& outcome = outcomes_[element];
      if (!outcome.record) continue;  // refused: no continuation ran
      (outcome.success ? successes_ : errors_).push_back(std::move(outcome.record));
      (outcome.success ? success_indexes : error_indexes).push_back(element);
    }
  }
  Parameters answer = node_->CreateParameters();
  bool fits = answer.WriteParametersArray("successes", type, successes_) >= 0;
  if (settings_.with_index)
    fits = fits && answer.WriteUint64Array("successIndexes", success_indexes) >= 0;
  if (!errors_.empty()) {
    fits = fits && answer.WriteParametersArray("errors", type, errors_) >= 0;
    if (settings_.with_index)
      fits = fits && answer.WriteUint64Array("errorIndexes", error_indexes) >= 0;
  }
  if (fits) {
    channel_.AnswerSuccess(answer);
  } else {
    AnswerTooDeep(node_->CreateParameters(), channel_);
  }
}

Callbacks FanoutState::MakeCallbacks(const std::shared_ptr<FanoutState>& self, std::size_t element,
                                     int tries, const std::shared_ptr<const OZ::NodeRef>& member) {
  auto settle = [self, element, tries, member](bool success, const Parameters& record) {
    // The copy is made before the lock, so the lock guards bookkeeping only.
    auto copy = std::make_unique<Parameters>(record);
    {
      std::lock_guard<std::mutex> hold(self->mutex_);
      self->Settle(element, tries, member, success, std::move(copy));
      if (self->pumping_) return 0L;  // the thread making calls sees the room
    }
    Pump(self);
    return 0L;
  };
  return Callbacks(OnSuccess([settle](const Parameters& r) { return settle(true, r); }),
                   OnError([settle](const Parameters& r) { return settle(false, r); }));
}

void FanoutState::Settle(std::size_t element, int tries, std::shared_ptr<const OZ::NodeRef> member,
                         bool success, std::unique_ptr<Parameters> record) {
  --in_flight_;
  if (!success && NeverRan(*record) && settings_.retry > 0) {
    int code = 0;
    record->ReadInt32("errorCode", code);
    if (code == kStoppedCode && member && stopped_members_.size() < kMostStoppedMembers &&
        std::find(stopped_members_.begin(), stopped_members_.end(), member) ==
            stopped_members_.end())
      stopped_members_.push_back(member);
    if (tries <= settings_.retry && !stopped_) {
      retries_.push_back({element, tries, std::move(member), std::move(record)});
      return;
    }
    record->WriteInt32("tries", tries);
  }
  Keep(element, success, std::move(record));
}

void FanoutState::Keep(std::size_t element, bool success, std::unique_ptr<Parameters> record) {
  if (settings_.with_index) {
    outcomes_[element] = {success, std::move(record)};
  } else {
    (success ? successes_ : errors_).push_back(std::move(record));
  }
}

bool FanoutState::TakeWork(Work& work) {
  if (stopped_) return false;
  if (settings_.max_in_flight != 0 && in_flight_ >= settings_.max_in_flight) return false;
  // Retries first: their elements are the oldest still open.
  if (!retries_.empty()) {
    work = std::move(retries_.back());
    retries_.pop_back();
  } else if (next_ < elements_.size()) {
    work = Work{next_++, 0, nullptr, nullptr};
  } else {
    return false;
  }
  ++in_flight_;
  return true;
}

void FanoutState::GiveUpTheRest() {
  stopped_ = true;
  for (Work& work : retries_) {
    work.last_answer->WriteInt32("tries", work.tries);
    Keep(work.element, false, std::move(work.last_answer));
  }
  retries_.clear();
  if (next_ == elements_.size()) return;
  const std::size_t uncalled = elements_.size() - next_;
  if (settings_.with_index) {
    // One record per element, so that every element has its place.
    for (; next_ < elements_.size(); ++next_) {
      Keep(next_, false, Interrupted(*node_, uncalled, elements_.size()));
    }
  } else {
    Keep(0, false, Interrupted(*node_, uncalled, elements_.size()));
    next_ = elements_.size();
  }
}

// A retry goes to another member than the one that did not run it, and no
// call goes to a member known to have stopped, when the pool has another:
// round robin gives the next member on each further selection.
bool FanoutState::SelectFor(const Work& work, OZ::NodeId& id) {
  if (!SelectUnlessInterrupted(*node_, settings_.pool, id, settings_.timeout, channel_))
    return false;
  for (int more = 0; more < kMostReselections && id.IsFilled() && Avoided(work, id); ++more) {
    OZ::NodeId other;
    if (node_->Select(settings_.pool, other, OZ::Criterion()) < 0 || !other.IsFilled()) break;
    id = other;
  }
  return true;
}

bool FanoutState::Avoided(const Work& work, const OZ::NodeId& id) {
  if (work.last && id.GetRef() == work.last) return true;
  std::lock_guard<std::mutex> hold(mutex_);
  return std::find(stopped_members_.begin(), stopped_members_.end(), id.GetRef()) !=
         stopped_members_.end();
}

void FanoutState::Pump(const std::shared_ptr<FanoutState>& state) {
  std::unique_lock<std::mutex> hold(state->mutex_);
  if (state->pumping_) return;
  state->pumping_ = true;
  Work work;
  while (state->TakeWork(work)) {
    hold.unlock();
    OZ::NodeId id;
    const bool selected = state->SelectFor(work, id);
    long status = -1;
    if (selected) {
      const CallOptions options(OZ::Interruption::none, OZ::TraceContext::none, false);
      const Callbacks callbacks =
          state->MakeCallbacks(state, work.element, work.tries + 1, id.GetRef());
      status = state->node_->Call(id, state->settings_.function, state->settings_.version,
                                  *state->elements_[work.element], callbacks, options);
    }
    hold.lock();
    if (selected && status == 0) continue;
    // Refused: no continuation will run, so the call is not in flight.
    --state->in_flight_;
    if (!selected) {
      if (work.tries == 0) {
        state->next_ = work.element;  // only the pumper moves next_
      } else {
        state->retries_.push_back(std::move(work));
      }
      state->GiveUpTheRest();
    } else if (work.last_answer) {
      work.last_answer->WriteInt32("tries", work.tries);
      state->Keep(work.element, false, std::move(work.last_answer));
    }
  }
  state->pumping_ = false;
}

}  // namespace ZYL
