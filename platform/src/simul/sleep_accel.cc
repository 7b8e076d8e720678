// OZ::sleepAccel: the simulation's unit is the second.
#include "oz/sleep_accel.h"

#include <chrono>
#include <thread>

namespace OZ {

void sleepAccel(int seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace OZ
