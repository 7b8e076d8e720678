// A clock for tests that moves only when told: AdvanceBy ends the waits whose
// deadline it passes and returns once what they set off has run, so a test
// checks hours of a schedule in milliseconds, with no sleep and no polling.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "functions/base/clock.h"

namespace zyltest {

class SimulatedClock final : public ZYL::Clock {
 public:
  explicit SimulatedClock(double start = 1000.0) : now_(start) {}
  SimulatedClock(const SimulatedClock&) = delete;
  SimulatedClock& operator=(const SimulatedClock&) = delete;

  double Now() const override {
    std::lock_guard<std::mutex> hold(mutex_);
    return now_;
  }

  std::unique_ptr<Sleeper> NewSleeper() override { return std::make_unique<SimSleeper>(*this); }

  // Moves the time on by `seconds`, then waits as AwaitIdle does.
  void AdvanceBy(double seconds) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      now_ += seconds;
    }
    changed_.notify_all();
    AwaitIdle();
  }

  // Returns once every sleeper waits for a deadline still ahead (or for a
  // Wake), or is gone: whatever a wake-up set off has run. Aborts the test
  // program after a minute, which only a hang reaches.
  void AwaitIdle() {
    std::unique_lock<std::mutex> hold(mutex_);
    const bool idle = changed_.wait_for(hold, std::chrono::seconds(60), [this] {
      return std::all_of(sleepers_.begin(), sleepers_.end(),
                         [this](const SimSleeper* s) { return s->IdleAt(now_); });
    });
    if (!idle) {
      std::fputs("SimulatedClock: a sleeper never went back to sleep\n", stderr);
      std::abort();
    }
  }

  // The earliest deadline a sleeper waits for; infinite when none waits.
  double NextDeadline() const {
    std::lock_guard<std::mutex> hold(mutex_);
    double next = std::numeric_limits<double>::infinity();
    for (const SimSleeper* sleeper : sleepers_) {
      if (sleeper->waiting_) next = std::min(next, sleeper->deadline_);
    }
    return next;
  }

  // How many waits have ended so far, for whatever reason.
  int wakeups() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return wakeups_;
  }

  // How many sleepers exist: threads that wait on this clock.
  int sleepers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(sleepers_.size());
  }

 private:
  // Waits on the clock's own mutex and condition variable; the caller's lock
  // is released only once the wait is registered, so no Wake falls between.
  class SimSleeper final : public Sleeper {
   public:
    explicit SimSleeper(SimulatedClock& clock) : clock_(clock) {
      std::lock_guard<std::mutex> hold(clock_.mutex_);
      clock_.sleepers_.insert(this);
    }
    ~SimSleeper() override {
      {
        std::lock_guard<std::mutex> hold(clock_.mutex_);
        clock_.sleepers_.erase(this);
      }
      clock_.changed_.notify_all();
    }

    void WaitUntil(std::unique_lock<std::mutex>& lock, double deadline) override {
      std::unique_lock<std::mutex> hold(clock_.mutex_);
      waiting_ = true;
      woken_ = false;
      deadline_ = deadline;
      lock.unlock();
      clock_.changed_.notify_all();
      clock_.changed_.wait(hold, [&] { return woken_ || clock_.now_ >= deadline_; });
      waiting_ = false;
      ++clock_.wakeups_;
      hold.unlock();
      lock.lock();
    }

    void Wake() override {
      {
        std::lock_guard<std::mutex> hold(clock_.mutex_);
        woken_ = true;
      }
      clock_.changed_.notify_all();
    }

    // REQUIRES: the clock's mutex is held.
    bool IdleAt(double now) const { return waiting_ && !woken_ && deadline_ > now; }

   private:
    friend class SimulatedClock;
    SimulatedClock& clock_;
    // Guarded by the clock's mutex:
    bool waiting_ = false;
    bool woken_ = false;
    double deadline_ = 0.0;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  double now_;
  int wakeups_ = 0;
  std::set<const SimSleeper*> sleepers_;
};

}  // namespace zyltest
