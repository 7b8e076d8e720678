// The blocks behind frozen trees: allocation, growth and release. Fresh large
// blocks are slow (each new page faults on first touch), so the last large
// block freed is kept for the next large tree, whichever thread builds it.
#include "parameters/tree.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ZYL::internal {

namespace {

constexpr std::size_t kKeptMinWords = std::size_t{1} << 15;  // 256 KiB
constexpr std::size_t kKeptMaxWords = std::size_t{1} << 23;  // 64 MiB
// Slack beyond this share of a finished tree is given back.
constexpr std::size_t kSlackDivisor = 2;

// The platform library's one mutable global, and so shared by every node of
// the process: the last large block freed, with its capacity in words in its second
// word. A fresh block of this size faults on every page it touches; reusing
// one keeps building a large tree cheap. Atomic, since trees are built and
// freed on every node's threads.
std::atomic<void*> kept_block{nullptr};

std::size_t CapacityOf(void* block) {
  std::size_t capacity;
  std::memcpy(&capacity, static_cast<Word*>(block) + 1, sizeof capacity);
  return capacity;
}

void Release(void* block, std::size_t capacity) {
  if (capacity >= kKeptMinWords && capacity <= kKeptMaxWords) {
    std::memcpy(static_cast<Word*>(block) + 1, &capacity, sizeof capacity);
    block = kept_block.exchange(block, std::memory_order_acq_rel);
  }
  std::free(block);
}

}  // namespace

TreeRef::~TreeRef() {
  if (tree_ && tree_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::size_t capacity = tree_->capacity_;
    tree_->~Tree();
    Release(tree_, capacity);
  }
}

TreeBuilder::TreeBuilder(std::size_t capacity_words) {
  if (capacity_words >= kKeptMinWords) {
    if (void* block = kept_block.exchange(nullptr, std::memory_order_acq_rel)) {
      if (CapacityOf(block) >= capacity_words) {
        block_ = block;
        words_ = static_cast<Word*>(block) + kTreeHeaderWords;
        capacity_ = CapacityOf(block);
        return;
      }
      std::free(block);
    }
  }
  Grow(std::max<std::size_t>(capacity_words, 4));
}

TreeBuilder::~TreeBuilder() {
  if (block_) Release(block_, capacity_);
}

// realloc rather than new-and-copy: large blocks are remapped, not copied.
void TreeBuilder::Grow(std::size_t count) {
  std::size_t capacity = std::max(capacity_ + capacity_ / 2, size_ + count);
  void* block = std::realloc(block_, (capacity + kTreeHeaderWords) * sizeof(Word));
  if (!block) throw std::bad_alloc();
  block_ = block;
  words_ = static_cast<Word*>(block) + kTreeHeaderWords;
  capacity_ = capacity;
}

TreeRef TreeBuilder::Finish() {
  void* block = block_;
  std::size_t capacity = capacity_;
  if (capacity_ - size_ > capacity_ / kSlackDivisor) {
    if (void* smaller = std::realloc(block_, (size_ + kTreeHeaderWords) * sizeof(Word))) {
      block = smaller;
      capacity = size_;
    }
  }
  block_ = nullptr;
  words_ = nullptr;
  size_ = capacity_ = 0;
  return TreeRef(new (block) Tree(capacity));
}

}  // namespace ZYL::internal
