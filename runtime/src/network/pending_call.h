// The promise a call makes its caller: exactly one settlement, never before
// Call has returned, and no event once settled. Every kind of call keeps it
// through this one type: calls between nodes here and across hosts, and a
// host's own calls to other hosts.
//
//   calling ── Accept ──> accepted ── Settle ──> settled
//      │                                  ^
//      └── Settle (stored) ── Accept ─────┘      calling ── Refuse ──> refused
//
// Events run only while accepted, one settlement excluded: a settlement waits
// for the events under way before it is delivered, and an event after it is
// dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "network/spin_lock.h"
#include "zylruntime/spin_wait.h"

namespace zylruntime {

// A settlement that carries nothing: its deliverer knows what to deliver.
struct NoSettlement {};

template <class Settlement = NoSettlement>
class PendingCall {
 public:
  enum class Outcome {
    kDeliver,  // settled: the settler delivers it now (no event is under way)
    kStored,   // Call has not returned: Accept hands it back
    kDropped,  // settled already, or refused
  };

  PendingCall() = default;
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Call's last act for a call it accepted. A settlement that came first is
  // handed back, for the acceptor to have it delivered elsewhere: never
  // inside Call.
  std::optional<Settlement> Accept() {
    std::lock_guard<SpinLock> hold(lock_);
    if (state_.load(std::memory_order_relaxed) != kCalling) return std::nullopt;
    std::optional<Settlement> early = std::exchange(early_, std::nullopt);
    state_.store(early ? kSettled : kAccepted, std::memory_order_release);
    return early;
  }
  // Call's last act for a call it refused: nothing is delivered, ever.
  void Refuse() {
    std::lock_guard<SpinLock> hold(lock_);
    early_.reset();
    state_.store(kRefused, std::memory_order_release);
  }

  // The call's one settlement; what the settler does with it follows from
  // the outcome (kStored moves `settlement` in, the others leave it).
  Outcome Settle(Settlement& settlement) {
    {
      std::lock_guard<SpinLock> hold(lock_);
      switch (state_.load(std::memory_order_relaxed)) {
        case kCalling:
          if (early_) return Outcome::kDropped;
          early_.emplace(std::move(settlement));
          return Outcome::kStored;
        case kAccepted:
          state_.store(kSettled, std::memory_order_release);
          break;
        default:
          return Outcome::kDropped;
      }
    }
    AwaitEvents();
    return Outcome::kDeliver;
  }

  // For a settler that may wait for Call instead of storing (in one process,
  // Call is a few instructions from its end): true when it is to deliver.
  bool SettleOnceDecided() {
    AwaitDecided();
    Settlement none;
    return Settle(none) == Outcome::kDeliver;
  }

  // Runs `event` while the call is accepted and unsettled; false (not run)
  // otherwise. A settlement meanwhile waits until it has returned. An event
  // that comes before Call has decided waits for it, unless `may_wait` is
  // false (it comes on Call's own thread, inside the send, and would wait
  // for itself).
  template <class Event>
  bool RunEvent(Event&& event, bool may_wait = false) {
    if (may_wait) AwaitDecided();
    {
      std::lock_guard<SpinLock> hold(lock_);
      if (state_.load(std::memory_order_relaxed) != kAccepted) return false;
      events_.fetch_add(1, std::memory_order_relaxed);
    }
    struct Done {
      std::atomic<int>& events;
      ~Done() { events.fetch_sub(1, std::memory_order_release); }
    } done{events_};
    std::forward<Event>(event)();
    return true;
  }

  bool settled() const { return state_.load(std::memory_order_acquire) == kSettled; }

 private:
  enum State : std::uint8_t { kCalling, kAccepted, kSettled, kRefused };

  // Call is a few instructions from its end, unless its thread was taken off
  // its core.
  void AwaitDecided() const {
    constexpr int kPausesBeforeYield = 256;
    for (int looks = 0; state_.load(std::memory_order_acquire) == kCalling; ++looks) {
      if (looks < kPausesBeforeYield) {
        CpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }

  // An event is the caller's own code (a host's sink): it may take a while.
  void AwaitEvents() {
    constexpr int kPausesBeforeYield = 64;
    for (int looks = 0; events_.load(std::memory_order_acquire) != 0; ++looks) {
      if (looks < kPausesBeforeYield) {
        CpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }

  SpinLock lock_;
  std::atomic<std::uint8_t> state_{kCalling};  // changed under lock_
  std::atomic<int> events_{0};                 // under way; raised under lock_
  std::optional<Settlement> early_;            // guarded by lock_
};

}  // namespace zylruntime
