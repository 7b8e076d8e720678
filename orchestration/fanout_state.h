// The shared state of one zylApplyForEach call: the elements still to call,
// the calls in flight, the answers collected, and the final answer, which the
// state sends when its last holder lets go of it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "ZYLCommandBinder.h"

namespace ZYL {

using Records = std::vector<std::unique_ptr<Parameters>>;

// How the elements are called, read from the inputs once.
struct FanoutSettings {
  VelUnicodeString function;
  VelUnicodeString pool;
  int version = -1;
  int timeout = -1;
  // Answers in input order, with "successIndexes" and "errorIndexes".
  bool with_index = false;
  // At most this many element calls outstanding; 0: no limit.
  std::size_t max_in_flight = 0;
  // How many times an element answered with a code that certifies its call
  // never ran is sent again.
  int retry = 0;
};

// The most retries an element gets, whatever was asked.
inline constexpr int kMostRetries = 16;

class FanoutState {
 public:
  FanoutState(Node* node, const Channel& channel, FanoutSettings settings, Records elements);
  FanoutState(const FanoutState&) = delete;
  FanoutState& operator=(const FanoutState&) = delete;
  // Sends the final answer.
  ~FanoutState();

  // Makes calls while elements or retries wait and the limit leaves room.
  // Never waits for an answer; whoever finds another thread already making
  // calls leaves them to it, so an answer inside Call does not recurse.
  static void Pump(const std::shared_ptr<FanoutState>& state);

 private:
  struct Work {
    std::size_t element = 0;
    int tries = 0;                            // the tries made before this one
    std::shared_ptr<const OZ::NodeRef> last;  // the member that did not run it
    std::unique_ptr<Parameters> last_answer;  // its answer, kept should this try not go out
  };
  struct Outcome {
    bool success = false;
    std::unique_ptr<Parameters> record;
  };

  Callbacks MakeCallbacks(const std::shared_ptr<FanoutState>& self, std::size_t element, int tries,
                          const std::shared_ptr<const OZ::NodeRef>& member);
  // What a continuation does: the answer is kept, or the element waits for
  // another try. REQUIRES: mutex_ held.
  void Settle(std::size_t element, int tries, std::shared_ptr<const OZ::NodeRef> member,
              bool success, std::unique_ptr<Parameters> record);
  void Keep(std::size_t element, bool success, std::unique_ptr<Parameters> record);
  bool TakeWork(Work& work);
  // Called when an interruption stops the calls. REQUIRES: mutex_ held.
  void GiveUpTheRest();
  bool SelectFor(const Work& work, OZ::NodeId& id);
  bool Avoided(const Work& work, const OZ::NodeId& id);

  // Constant after construction.
  Node* const node_;
  Channel channel_;
  const FanoutSettings settings_;
  const Records elements_;

  std::mutex mutex_;
  // Guarded by mutex_.
  bool pumping_ = false;
  bool stopped_ = false;  // an interruption ended the calls
  std::size_t next_ = 0;  // the first element never called
  std::size_t in_flight_ = 0;
  std::vector<Work> retries_;
  // Members that answered "stopped before running": with retries asked for,
  // no later call of this fan-out goes to them while another member is found.
  std::vector<std::shared_ptr<const OZ::NodeRef>> stopped_members_;
  Records successes_;              // in arrival order, without "withIndex"
  Records errors_;                 // the same
  std::vector<Outcome> outcomes_;  // by element, with "withIndex"
};

}  // namespace ZYL
