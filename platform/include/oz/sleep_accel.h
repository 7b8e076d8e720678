// OZ::sleepAccel: a wait in the kernel's simulation unit.
#pragma once

#include <functional>

namespace OZ {

// Blocks the calling thread for `seconds` seconds; zero or negative returns at
// once.
void sleepAccel(int seconds);

// The same wait, ended early once `interrupted` returns true. It is asked
// before every step of at most a tenth of a second, so the wait ends within
// that much of the interruption.
void sleepAccel(int seconds, const std::function<bool()>& interrupted);

}  // namespace OZ
