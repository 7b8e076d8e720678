// The test program's own operator new, which the module loaded into it uses
// too: a test can make an allocation on its thread fail, and count what its
// thread allocated and released.
#pragma once

namespace zyltest {

// The `n`th allocation from now on this thread throws std::bad_alloc (and
// only that one); 0: none fails.
void FailAllocation(long n);
// Whether the allocation set by FailAllocation is still to come.
bool AllocationFailurePending();
// Allocations on this thread minus its releases, since it began.
long LiveAllocations();

}  // namespace zyltest
