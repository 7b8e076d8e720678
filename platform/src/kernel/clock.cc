// Clock and sleep of the kernel, on the C++ steady clock.
#include <chrono>
#include <thread>

#include "oz/kernel.h"

namespace OZ {

void sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double getCurrentTime() {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace OZ
