// The pool data's counter and random numbers.
#include "module/pool_data.h"

#include "OZKernel.h"
#include "orchestration/cron.h"

UtilitiesPoolData::UtilitiesPoolData() : seed_(OZ::generateSeed(nullptr)) {}

UtilitiesPoolData::~UtilitiesPoolData() { CloseCronRegistry(); }

int UtilitiesPoolData::ReadCounter() const { return counter_.load(std::memory_order_relaxed); }

int UtilitiesPoolData::IncrementCounter() {
  // Atomic arithmetic wraps in two's complement, so no count is lost and the
  // step after 2147483647 is -2147483648.
  const std::int32_t before = counter_.fetch_add(1, std::memory_order_relaxed);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(before) + 1u);
}

int UtilitiesPoolData::DrawRandom(int min, int max) {
  unsigned current = seed_.load(std::memory_order_relaxed);
  unsigned next = 0;
  int draw = 0;
  do {
    next = current;
    draw = OZ::safeRand(next);
  } while (!seed_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  // In 64 bits: max - min may exceed the int range.
  const std::int64_t range = std::int64_t{max} - min;
  return static_cast<int>(min + draw % range);
}
