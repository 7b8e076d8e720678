// The shared counter and random numbers, zylGetValue, zylIncrement and
// zylRandom.
#include "functions/counter.h"

#include "OZKernel.h"
#include "functions/base/answers.h"

namespace ZYL {

int Counter::Increment() {
  // Atomic arithmetic wraps in two's complement, so no count is lost and the
  // step after 2147483647 is -2147483648.
  const std::int32_t before = value_.fetch_add(1, std::memory_order_relaxed);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(before) + 1u);
}

RandomNumbers::RandomNumbers() : seed_(OZ::generateSeed(nullptr)) {}

int RandomNumbers::Draw(int min, int max) {
  // In 64 bits: max - min may exceed the int range. One draw has 31 bits; a
  // wider range takes two, joined into 62 bits, so every value of the range
  // can come out.
  const std::int64_t range = std::int64_t{max} - min;
  const bool twice = range > (std::int64_t{1} << 31);
  unsigned current = seed_.load(std::memory_order_relaxed);
  unsigned next = 0;
  std::int64_t draw = 0;
  do {
    next = current;
    draw = OZ::safeRand(next);
    if (twice) draw = (draw << 31) | OZ::safeRand(next);
  } while (!seed_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return static_cast<int>(min + draw % range);
}

long GetValue::OnCall(const Parameters& inputs, Channel& channel) {
  if (services_.counter == nullptr) return AnswerNoPoolData(inputs, channel);
  return AnswerProperty(inputs, channel, "value", services_.counter->Read());
}

long Increment::OnCall(const Parameters& inputs, Channel& channel) {
  if (services_.counter == nullptr) return AnswerNoPoolData(inputs, channel);
  return AnswerProperty(inputs, channel, "value", services_.counter->Increment());
}

long Random::OnCall(const Parameters& inputs, Channel& channel) {
  if (services_.random == nullptr) return AnswerNoPoolData(inputs, channel);
  // Absent bounds are 0: an absent pair is refused like any empty range.
  int min = 0;
  int max = 0;
  inputs.ReadInt32("min", min);
  inputs.ReadInt32("max", max);
  if (min < max) return AnswerProperty(inputs, channel, "value", services_.random->Draw(min, max));
  AnswerErrorPair(inputs, channel, 1, "minimum must lesser than maximum");
  return E_FAIL;
}

}  // namespace ZYL
