// The allocator for many calls across threads. glibc's allocator takes a
// lock on the allocating thread's arena for each block another thread frees,
// which a call between nodes does all the time; jemalloc does not (a fan-out
// of 50,000 elements runs about 1.4 times as fast on it). Loading it into
// every process would cost each small call a fifth of its start-up, so only
// the commands that run many calls (serve, a large fan-out) start again on
// it: the same program, its arguments and environment, jemalloc preloaded.
#pragma once

#include <cstddef>

namespace zylhost {

// First thing in main: keeps `argv` for a start on jemalloc, and undoes the
// preload such a start set up, so that programs this one starts do not
// inherit it.
void KeepArguments(char** argv);

// Starts this program again on jemalloc and does not return; returns when it
// cannot (no jemalloc here, a sanitizer's build, already on it, exec failed),
// the program going on with the allocator it has.
void StartOnScalingAllocator();

// Whether a fan-out of `elements` is worth a second start.
bool WorthAScalingAllocator(std::size_t elements);

}  // namespace zylhost
