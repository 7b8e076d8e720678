// The clock that timed work runs on, and waits measured on it: the kernel's
// clock in the module, a simulated one in tests, so that hours of a schedule
// pass in milliseconds.
#pragma once

#include <memory>
#include <mutex>

namespace ZYL {

class Clock {
 public:
  // The waits of one thread. Its state lives under the caller's mutex: the
  // thread that waits and every thread that wakes it hold the same one.
  class Sleeper {
   public:
    virtual ~Sleeper() = default;
    // Releases `lock` until Now() reaches `deadline` (seconds, as Now(); an
    // infinite deadline waits for Wake only) or Wake is called, then takes it
    // again. May return sooner: the caller looks at its state again anyway.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, double deadline) = 0;
    // Ends the wait under way. REQUIRES: the mutex of the waits is held.
    virtual void Wake() = 0;
  };

  virtual ~Clock() = default;
  // Seconds since an arbitrary origin; never goes back.
  virtual double Now() const = 0;
  // A sleeper for one thread's waits on this clock.
  virtual std::unique_ptr<Sleeper> NewSleeper() = 0;
};

// OZ::getCurrentTime, with waits on a condition variable.
class KernelClock final : public Clock {
 public:
  double Now() const override;
  std::unique_ptr<Sleeper> NewSleeper() override;
};

}  // namespace ZYL
