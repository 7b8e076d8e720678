// The caller's side of remote calls: one inbox per process, the calls that
// wait for an answer, their deadlines, and whoever settles each of them:
// its answer, a no-responders word, the deadline, the callee's expiry, or
// the network's shutdown. Taking a call out of the pending map decides
// which of them settles it; the call's PendingCall decides when, and the
// delivery thread delivers, so answers never run on a settler's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "network/pending_call.h"
#include "remote/receivers.h"
#include "remote/record_parts.h"
#include "remote/remote_node_ref.h"
#include "remote/subjects.h"
#include "remote/transport.h"
#include "remote/wire.h"
#include "zyl/parameters.h"
#include "zylruntime/remote_options.h"

namespace zylruntime::remote {

class RemoteCalls {
 public:
  // Answers come to `inbox` + "." + call number and its token, and are
  // handed to OnReply. Calls that may wait go out on the batching
  // connection, whose answers and no-responders words come to `batch_inbox`
  // (empty: `inbox`). Inputs and answers of at most `max_record_bytes` go
  // in parts when larger than a message; answers in parts are put back
  // together within `budget` (null: one of twice the cap, of its own).
  RemoteCalls(Transport& transport, std::string inbox, std::string batch_inbox = "",
              std::size_t max_record_bytes = RemoteOptions().max_record_bytes,
              std::shared_ptr<AssemblyBudget> budget = nullptr);
  RemoteCalls(const RemoteCalls&) = delete;
  RemoteCalls& operator=(const RemoteCalls&) = delete;
  ~RemoteCalls();

  // Calls `function` on `target` with a copy of `inputs`. kCallRefused, and
  // `receiver` hears nothing, only for no target (an id never filled).
  // Otherwise 0: `receiver` is given exactly one answer, on the delivery
  // thread, never before Call has returned. A call that cannot go out is
  // answered at once: zylError 6 for a target no longer live, 10 for a
  // publish refused or a network shut down, 7 for inputs over the cap.
  // `caller` is "host/node", for the callee's trace.
  long Call(const std::shared_ptr<const RemoteNodeRef>& target, const std::string& caller,
            const std::string& function, int version, const ZYL::Parameters& inputs,
            std::unique_ptr<Receiver> receiver, bool host_call);

  // A message on an inbox. An answer whose call is settled already (late,
  // or a duplicate), or without its call's token (forged), is dropped and
  // counted; so is an event then. An answer in parts is answered once
  // whole; its parts over the cap settle it 7, out of order 8.
  void OnReply(const InMessage& message);

  // Settles every call waiting on `member` with zylError 6: its heartbeats
  // stopped, or it is an old incarnation.
  void FailCallsTo(const RemoteNodeRef& member);

  // Asks whether anybody still listens on `member`'s call subject. `gone`
  // runs, on the inbox thread, when the server says nobody does; an answer,
  // or none, does nothing. The most recent probes only are kept.
  void Probe(const RemoteNodeRef& member, std::function<void()> gone);

  // Once a period (`period_ms`): tells each callee incarnation that has
  // calls of this process waiting that their caller is still there, and
  // cancels on its callee each call whose receiver is no longer Wanted.
  // Settles nothing: the callee still answers.
  void Sweep(int period_ms);

  // Settles the calls waiting (zylError 5), cancels them on their callees,
  // and returns once every answer settled so far is delivered. Later calls
  // are answered zylError 10. Idempotent.
  void Shutdown();

  const std::string& inbox() const { return inbox_; }
  const std::string& batch_inbox() const { return batch_inbox_; }
  // The one thread that runs every receiver's Deliver.
  std::thread::id delivery_thread() const { return delivery_.get_id(); }
  // Whether that thread sleeps now, with nothing to deliver: for tests.
  bool delivery_idle() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return idle_;
  }

  // The counts of RemoteStats that belong to the caller's side.
  void AddStats(RemoteStats& stats) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    PendingCall<RemoteAnswer> promise;
    std::unique_ptr<Receiver> receiver;  // used by events while accepted, then by delivery
    std::shared_ptr<const RemoteNodeRef> target;
    std::string function;
    int deadline_ms = 0;
    Clock::time_point deadline;
    bool batch = false;        // sent on the batching connection
    bool cancel_sent = false;  // guarded by mutex_
    // Call's thread: an event that comes on another before Call has decided
    // waits for it; one inside Call's own send cannot.
    const std::thread::id calling_thread = std::this_thread::get_id();
  };
  using Entry = std::shared_ptr<Pending>;
  struct Ready {
    Entry entry;
    RemoteAnswer answer;
  };

  // The call number of an inbox subject; false when it names none.
  ReplySubjects::Kind CallNumberOf(std::string_view subject, std::uint64_t* id) const;
  // A part of `id`'s answer (remote_calls_parts.cc).
  void OnAnswerPart(std::uint64_t id, const InMessage& part);
  // Out of the pending map, or null when settled already; what came of its
  // answer in parts is let go. REQUIRES: mutex_.
  Entry TakeLocked(std::uint64_t id);
  // What tells the callee of call `id` to give it up.
  OutMessage Cancel(std::uint64_t id, const Pending& entry) const;
  // Publishes cancels; counts them.
  void SendCancels(const std::vector<OutMessage>& cancels);
  // Settles `entry`: queued for the delivery thread, or kept for Call to
  // queue once it has returned.
  void Settle(const Entry& entry, RemoteAnswer answer);
  // Queues a settlement; true when the delivery thread must be woken.
  // REQUIRES: mutex_.
  bool QueueLocked(Entry entry, RemoteAnswer answer);
  void DeliveryLoop();

  Transport& transport_;
  const std::string inbox_;
  const std::string batch_inbox_;
  const ReplySubjects replies_{inbox_};
  const ReplySubjects batch_replies_{replies_.WithInbox(batch_inbox_)};
  std::atomic<std::uint64_t> next_id_{1};

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // for the delivery thread, woken only when idle
  std::condition_variable drained_;  // for Shutdown
  // Guarded by mutex_:
  std::unordered_map<std::uint64_t, Entry> pending_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
  std::vector<Ready> ready_;    // in the order settled
  std::size_t delivering_ = 0;  // taken from ready_, not yet delivered
  // Of those, the ones whose delivery has not begun: still pending to a
  // reader of the stats, who may be woken by a delivery under way.
  std::atomic<std::size_t> not_begun_{0};
  bool idle_ = false;  // the delivery thread waits on changed_
  // While idle_: when it wakes on its own (max: only when woken).
  Clock::time_point sleep_until_ = Clock::time_point::max();
  bool recent_ = false;  // a call came since the delivery thread last slept idle
  std::chrono::milliseconds recent_deadline_{0};  // the deadline of the latest call
  // Written under mutex_; read without it where a Call ends.
  std::atomic<int> in_call_{0};      // Calls under way: each may yet queue an answer
  std::atomic<bool> closed_{false};  // Shutdown began
  std::atomic<bool> ending_{false};  // the destructor: the delivery thread ends once idle

  std::map<std::uint64_t, std::function<void()>> probes_;  // by call number, guarded by mutex_
  std::atomic<std::size_t> probing_{0};                    // probes_.size()

  std::vector<Ready> batch_;            // the delivery thread's own: what it took from ready_
  std::atomic<std::size_t> queued_{0};  // ready_.size(), for a look without the lock

  std::atomic<std::uint64_t> accepted_{0}, refused_{0}, answers_{0}, late_{0}, deadlines_hit_{0},
      gone_{0}, too_large_{0}, not_sent_{0}, forged_{0}, cancels_{0}, probes_sent_{0};

  const std::size_t max_record_bytes_;
  Assemblies<std::uint64_t> answer_parts_;  // by call; fed and dropped under mutex_
  std::atomic<std::uint64_t> parts_sent_{0};

  std::thread delivery_;  // last: it starts once the rest is there
};

}  // namespace zylruntime::remote
