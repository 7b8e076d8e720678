// OZ::sleepAccel: a wait in the kernel's simulation unit.
#pragma once

namespace OZ {

// Blocks the calling thread for `seconds` seconds; zero or negative returns at
// once.
void sleepAccel(int seconds);

}  // namespace OZ
