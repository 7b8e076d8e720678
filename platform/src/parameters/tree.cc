// The blocks behind frozen trees: allocation, growth and release.
#include "parameters/tree.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ZYL::internal {

TreeRef::~TreeRef() {
  if (tree_ && tree_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    tree_->~Tree();
    std::free(tree_);
  }
}

TreeBuilder::TreeBuilder(std::size_t capacity_words) {
  Grow(std::max<std::size_t>(capacity_words, 4));
}

TreeBuilder::~TreeBuilder() { std::free(block_); }

// realloc rather than new-and-copy: large blocks are remapped, not copied.
void TreeBuilder::Grow(std::size_t count) {
  std::size_t capacity = std::max(capacity_ + capacity_ / 2, size_ + count);
  void* block = std::realloc(block_, (capacity + 1) * sizeof(Word));
  if (!block) throw std::bad_alloc();
  block_ = block;
  words_ = static_cast<Word*>(block) + 1;
  capacity_ = capacity;
}

TreeRef TreeBuilder::Finish() {
  void* block = block_;
  if (capacity_ - size_ > 64 && capacity_ / 8 < capacity_ - size_) {
    if (void* smaller = std::realloc(block_, (size_ + 1) * sizeof(Word))) {
      block = smaller;
    }
  }
  block_ = nullptr;
  words_ = nullptr;
  size_ = capacity_ = 0;
  return TreeRef(new (block) Tree());
}

}  // namespace ZYL::internal
