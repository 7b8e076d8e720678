// Names found by hash: a keyed hash that no text can be crafted against, and a
// table of positions whose names the owner keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ZYL::internal {

// SipHash-2-4 of `name` under a key drawn at random once per process, so that
// the names of a hostile text cannot be chosen to collide.
std::uint64_t NameHash(std::string_view name);
// The same hash under the key (k0, k1), for checking it against published values.
std::uint64_t KnownKeyNameHash(std::uint64_t k0, std::uint64_t k1, std::string_view name);

// Positions by name, in open addressing kept at most half full. The owner keeps
// the names: `name_of(position)` gives one back.
class NameTable {
 public:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  bool empty() const { return size_ == 0; }
  void Clear() {
    slots_.clear();
    size_ = 0;
  }
  // Room for `count` entries without growing.
  void Reserve(std::size_t count) {
    if (2 * count > slots_.size()) Rehash(count);
  }

  template <class NameOf>
  std::uint32_t Find(std::string_view name, std::uint64_t hash, const NameOf& name_of) const {
    if (slots_.empty()) return kAbsent;
    std::size_t at = SlotOf(name, hash, name_of);
    return slots_[at].position;
  }

  // Adds `position` for a name that is not in the table.
  void Insert(std::uint64_t hash, std::uint32_t position) {
    if (2 * (size_ + 1) > slots_.size()) Rehash(size_ + 1);
    std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::uint32_t>(hash) & mask;
    while (slots_[at].position != kAbsent) at = (at + 1) & mask;
    slots_[at] = {static_cast<std::uint32_t>(hash), position};
    ++size_;
  }

  // Removes the entry of `name`, which is in the table.
  template <class NameOf>
  void Erase(std::string_view name, std::uint64_t hash, const NameOf& name_of) {
    EraseSlot(SlotOf(name, hash, name_of));
  }

 private:
  struct Slot {
    std::uint32_t hash;
    std::uint32_t position;
  };

  // The slot holding `name`, or the free slot where it would go.
  template <class NameOf>
  std::size_t SlotOf(std::string_view name, std::uint64_t hash, const NameOf& name_of) const {
    std::size_t mask = slots_.size() - 1;
    auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.position == kAbsent) return at;
      if (slot.hash == tag && name_of(slot.position) == name) return at;
    }
  }

  void Rehash(std::size_t count);
  void EraseSlot(std::size_t at);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace ZYL::internal
