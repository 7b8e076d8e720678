// Replaces every throwing and non-throwing form of the plain operator new and
// delete, so that the ones the sanitizers bring never see a block of ours.
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Counts down to the allocation that is to fail; 0 means none is set. Like `live` it belongs to
// one thread, so allocations elsewhere neither use up the countdown nor shift the count.
thread_local long fail_in = 0;
thread_local long live = 0;

void* Allocate(std::size_t size) noexcept {
  // With fail_in at 2, the first call lowers it to 1 and allocates, the second lowers it to 0 and
  // fails. From then on the first test is false, so later calls go through.
  if (fail_in > 0 && --fail_in == 0) return nullptr;
  // malloc(0) may return null, which operator new would report as std::bad_alloc, so an empty
  // request takes one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++live;
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  --live;
  std::free(block);
}

}  // namespace

namespace zyltest {

void FailAllocation(long n) { fail_in = n; }
bool AllocationFailurePending() { return fail_in > 0; }
long LiveAllocations() { return live; }

}  // namespace zyltest

void* operator new(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
