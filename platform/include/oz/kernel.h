// Kernel basics: clock, sleep, random seed and draws.
#pragma once

namespace OZ {

// Blocks the calling thread for `milliseconds`; 0 or less returns at once.
void sleep(int milliseconds);

// A monotonic clock in seconds; its origin is arbitrary.
double getCurrentTime();

// A fresh 32-bit seed, different from call to call; `salt` may be null.
unsigned generateSeed(const void* salt);

// A draw in [0, 2147483647]; advances `seed` in place. Not synchronised: the
// caller owns `seed` for the duration of the call.
int safeRand(unsigned& seed);

}  // namespace OZ
