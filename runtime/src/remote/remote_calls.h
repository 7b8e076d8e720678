// The caller's side of remote calls: one inbox per process, the calls that
// wait for an answer, their deadlines, and whoever settles each of them:
// its answer, a no-responders word, the deadline, the callee's expiry, or
// the network's shutdown. Taking a call out of the pending map is the one
// step that decides, so exactly one of them delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "remote/receivers.h"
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
  // handed to OnReply.
  RemoteCalls(Transport& transport, std::string inbox);
  RemoteCalls(const RemoteCalls&) = delete;
  RemoteCalls& operator=(const RemoteCalls&) = delete;
  ~RemoteCalls();

  // Calls `function` on `target` with a copy of `inputs`. 0: accepted, and
  // `receiver` is given exactly one answer, never before Call has returned
  // and never on the thread inside Call. kCallRefused: the target is not
  // live, the network shut down or the publish was refused; `receiver` hears
  // nothing. Inputs too large for a message are accepted and answered
  // zylError 7. `caller` is "host/node", for the callee's trace.
  long Call(const std::shared_ptr<const RemoteNodeRef>& target, const std::string& caller,
            const std::string& function, int version, const ZYL::Parameters& inputs,
            std::unique_ptr<Receiver> receiver, bool host_call);

  // A message on the inbox. An answer whose call is settled already (late,
  // or a duplicate), or without its call's token (forged), is dropped and
  // counted.
  void OnReply(const InMessage& message);

  // Settles every call waiting on `member` with zylError 6: its heartbeats
  // stopped, or it is an old incarnation.
  void FailCallsTo(const RemoteNodeRef& member);

  // Refuses new calls, settles those waiting, and ends the timer thread once
  // their answers are delivered. Idempotent.
  void Shutdown();

  const std::string& inbox() const { return inbox_; }

  // The counts of RemoteStats that belong to the caller's side.
  void AddStats(RemoteStats& stats) const;

 private:
  using Clock = std::chrono::steady_clock;
  enum Phase { kCalling, kReturned, kRefused };
  struct Pending {
    std::unique_ptr<Receiver> receiver;
    std::shared_ptr<const RemoteNodeRef> target;
    std::string function;
    int deadline_ms = 0;
    Clock::time_point deadline;
    std::atomic<int> phase{kCalling};
    std::optional<RemoteAnswer> decided;  // for the timer thread to deliver
  };
  using Entry = std::shared_ptr<Pending>;

  // Out of the pending map, or null when settled already. REQUIRES: mutex_.
  Entry TakeLocked(std::uint64_t id);
  // Delivers now, or hands over to the timer thread while Call is still on
  // its way out.
  void Settle(const Entry& entry, RemoteAnswer answer);
  void TimerLoop();

  Transport& transport_;
  const std::string inbox_;
  const ReplySubjects replies_{inbox_};
  std::atomic<std::uint64_t> next_id_{1};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::unordered_map<std::uint64_t, Entry> pending_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
  std::deque<Entry> ready_;
  bool closed_ = false;

  std::atomic<std::uint64_t> accepted_{0}, refused_{0}, answers_{0}, late_{0}, deadlines_hit_{0},
      gone_{0}, too_large_{0}, forged_{0};

  std::thread timer_;  // last: it starts once the rest is there
};

}  // namespace zylruntime::remote
