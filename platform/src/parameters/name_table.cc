// The keyed name hash and the table's growth and removal.
#include "parameters/name_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace ZYL::internal {

namespace {

// SipHash-2-4, written out rather than linked: a library more would cost every
// process start-up its loading, for forty lines.
class SipHash {
 public:
  SipHash() {
    std::random_device source;
    for (std::uint64_t& half : key_) {
      half = (std::uint64_t{source()} << 32) | source();
    }
  }
  // For a known key, as the published test vectors use.
  SipHash(std::uint64_t k0, std::uint64_t k1) : key_{k0, k1} {}

  std::uint64_t operator()(std::string_view text) const {
    std::uint64_t v0 = key_[0] ^ 0x736f6d6570736575;
    std::uint64_t v1 = key_[1] ^ 0x646f72616e646f6d;
    std::uint64_t v2 = key_[0] ^ 0x6c7967656e657261;
    std::uint64_t v3 = key_[1] ^ 0x7465646279746573;
    auto round = [&] {
      v0 += v1;
      v1 = Rotate(v1, 13) ^ v0;
      v0 = Rotate(v0, 32);
      v2 += v3;
      v3 = Rotate(v3, 16) ^ v2;
      v0 += v3;
      v3 = Rotate(v3, 21) ^ v0;
      v2 += v1;
      v1 = Rotate(v1, 17) ^ v2;
      v2 = Rotate(v2, 32);
    };
    auto absorb = [&](std::uint64_t word) {
      v3 ^= word;
      round();
      round();
      v0 ^= word;
    };
    const std::size_t whole = text.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      absorb(word);
    }
    std::uint64_t last = std::uint64_t{text.size() & 0xff} << 56;
    for (std::size_t i = whole; i < text.size(); ++i) {
      last |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * (i - whole));
    }
    absorb(last);
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static std::uint64_t Rotate(std::uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
  }
  std::uint64_t key_[2];
};

}  // namespace

std::uint64_t NameHash(std::string_view name) {
  static const SipHash hash;
  return hash(name);
}

std::uint64_t KnownKeyNameHash(std::uint64_t k0, std::uint64_t k1, std::string_view name) {
  return SipHash(k0, k1)(name);
}

void NameTable::Rehash(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(16, slots_.size());
  while (capacity < 2 * count) capacity *= 2;
  std::vector<Slot> old(capacity, Slot{0, kAbsent});
  old.swap(slots_);
  std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.position == kAbsent) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].position != kAbsent) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

// Backward-shift deletion: later entries of the run move up, so that a search
// never stops early at the freed slot.
void NameTable::EraseSlot(std::size_t at) {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t next = (at + 1) & mask; slots_[next].position != kAbsent;
       next = (next + 1) & mask) {
    std::size_t home = slots_[next].hash & mask;
    // The entry may move to `at` unless its home lies in (at, next].
    bool stays = at <= next ? (home > at && home <= next) : (home > at || home <= next);
    if (stays) continue;
    slots_[at] = slots_[next];
    at = next;
  }
  slots_[at] = {0, kAbsent};
  --size_;
}

}  // namespace ZYL::internal
