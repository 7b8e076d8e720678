// The shared counter and random numbers of a node, and the functions over
// them: zylGetValue, zylIncrement and zylRandom.
#pragma once

#include <atomic>
#include <cstdint>

#include "functions/base/function.h"

namespace ZYL {

// The node's counter, shared by all its zylGetValue and zylIncrement objects.
// Safe from many threads at once.
class Counter {
 public:
  int Read() const { return value_.load(std::memory_order_relaxed); }
  // Adds 1, wrapping from 2147483647 to -2147483648; returns the new value.
  int Increment();

 private:
  std::atomic<std::int32_t> value_{0};
};

// The node's random numbers: one seed, shared by all its zylRandom objects,
// so that a draw through one advances the sequence the others see. Safe from
// many threads at once.
class RandomNumbers {
 public:
  // Seeds from OZ::generateSeed, which may throw (std::random_device).
  RandomNumbers();
  // A draw in [min, max). REQUIRES: min < max.
  int Draw(int min, int max);

 private:
  std::atomic<unsigned> seed_;
};

// Answers "value": the counter.
class GetValue final : public Function {
 public:
  static constexpr bool kUsesPoolData = true;
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// Adds 1 to the counter and answers "value": the counter after it.
class Increment final : public Function {
 public:
  static constexpr bool kUsesPoolData = true;
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

// Answers "value": a draw in ["min", "max"); an error when min >= max.
class Random final : public Function {
 public:
  static constexpr bool kUsesPoolData = true;
  using Function::Function;
  long OnCall(const Parameters& inputs, Channel& channel) override;
};

}  // namespace ZYL
