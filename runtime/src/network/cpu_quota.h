// A cgroup's CPU quota, read from a cgroup tree given by its root, so that a
// test can lay out a tree of its own.
#pragma once

#include <string>

namespace zylruntime {

// The CPU quota of the process whose cgroup membership ("/proc/PID/cgroup")
// is in `membership`, as whole cores rounded up; 0 without one. Reads cgroup
// v2 "cpu.max" under `root` and v1 "cpu.cfs_quota_us"/"cpu.cfs_period_us"
// under `root`/<controllers>, in the process's cgroup and every one above
// it: a parent's quota binds its children. The lowest quota wins.
int QuotaCores(const std::string& membership, const std::string& root);

}  // namespace zylruntime
