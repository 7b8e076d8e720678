// A lock for sections of a few dozen instructions that several threads enter
// at high rates: a waiter never parks, so its holder never pays for a wake-up
// when it lets go (a contended std::mutex costs its holder a system call).
#pragma once

#include <atomic>
#include <thread>

#include "zylruntime/spin_wait.h"

namespace zylruntime {

// REQUIRES of every holder: no blocking, nothing long, under the lock.
class SpinLock {
 public:
  void lock() {
    // A holder taken off its core makes a waiter yield rather than spin.
    constexpr int kPausesBeforeYield = 64;
    for (int looks = 0; locked_.exchange(true, std::memory_order_acquire); ++looks) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (looks < kPausesBeforeYield) {
          CpuRelax();
          ++looks;
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool try_lock() {
    return !locked_.load(std::memory_order_relaxed) &&
           !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace zylruntime
