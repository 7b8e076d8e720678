// The kernel's clock and its sleepers.
#include "functions/base/clock.h"

#include <chrono>
#include <condition_variable>

#include "OZKernel.h"

namespace ZYL {

namespace {

// A far deadline is waited for in pieces: a duration of days would overflow
// the steady clock's ticks, and waking once an hour costs nothing.
constexpr double kLongestWaitSeconds = 3600.0;

class KernelSleeper final : public Clock::Sleeper {
 public:
  void WaitUntil(std::unique_lock<std::mutex>& lock, double deadline) override {
    woken_ = false;
    const double remaining = deadline - OZ::getCurrentTime();
    if (!(remaining > 0.0)) return;
    const std::chrono::duration<double> wait(remaining < kLongestWaitSeconds ? remaining
                                                                             : kLongestWaitSeconds);
    wake_.wait_for(lock, wait, [this] { return woken_; });
  }

  void Wake() override {
    woken_ = true;
    wake_.notify_all();
  }

 private:
  std::condition_variable wake_;
  bool woken_ = false;  // guarded by the mutex of the waits
};

}  // namespace

double KernelClock::Now() const { return OZ::getCurrentTime(); }

std::unique_ptr<Clock::Sleeper> KernelClock::NewSleeper() {
  return std::make_unique<KernelSleeper>();
}

}  // namespace ZYL
