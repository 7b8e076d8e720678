// Seeds and draws: a 32-bit LCG state with a mixing output, so that the low
// bits of a draw (what a small modulus keeps) are as random as the high ones.
#include <chrono>
#include <cstdint>
#include <random>

#include "oz/kernel.h"

namespace OZ {

unsigned generateSeed(const void* salt) {
  std::random_device device;
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto mixed = now ^ (now >> 32) ^ reinterpret_cast<std::uintptr_t>(salt);
  return device() ^ static_cast<unsigned>(mixed);
}

int safeRand(unsigned& seed) {
  seed = seed * 1664525u + 1013904223u;
  std::uint32_t x = seed;
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return static_cast<int>(x >> 1);
}

}  // namespace OZ
