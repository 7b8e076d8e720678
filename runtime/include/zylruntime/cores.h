// For hosts: how many cores this process may really use, which is what sizes
// its workers and its spinning.
#pragma once

#include <cstddef>

namespace zylruntime {

// The cores this process may run on: its affinity mask, lowered to a cgroup's
// CPU quota when one is set (a container given two cores of a larger
// machine). At least 1.
int UsableCores();

// The most calls a node runs at once: the usable cores, at least 4 (a call
// that sleeps does not hold up the rest) and at most 32 (hundreds of nodes
// stay cheap, since workers start only when calls wait).
std::size_t WorkersPerNode();

}  // namespace zylruntime
