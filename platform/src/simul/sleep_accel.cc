// OZ::sleepAccel: the simulation's unit is the second.
#include "oz/sleep_accel.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace OZ {

namespace {

// Blocks the calling thread for whole seconds, optionally in short steps between which a callback
// can end the wait.
constexpr std::chrono::milliseconds kLongestStep{100};

}  // namespace

void sleepAccel(int seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void sleepAccel(int seconds, const std::function<bool()>& interrupted) {
  if (seconds <= 0) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  for (Clock::time_point now = Clock::now(); now < end && !interrupted(); now = Clock::now()) {
    // The last step shrinks to what is left: with 30 ms to go it sleeps 30, not 100.
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kLongestStep));
  }
}

}  // namespace OZ
