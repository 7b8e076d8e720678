// The cgroup CPU quota, v2 and v1, read from a cgroup tree laid out in a
// temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "network/cpu_quota.h"

namespace {

class CpuQuota : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/zyl-cgroup-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    root_ = dir_template;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Writes `text` to `path` under the root, making its folders.
  void Write(const std::string& path, const std::string& text) {
    const std::filesystem::path file = root_ + "/" + path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  int Quota(const std::string& membership) {
    Write("proc-self-cgroup", membership);
    return zylruntime::QuotaCores(root_ + "/proc-self-cgroup", root_ + "/fs");
  }
  std::string root_;
};

TEST_F(CpuQuota, V2QuotaRoundsUpAndTheLowestOnThePathWins) {
  Write("fs/box/cpu.max", "max 100000\n");
  EXPECT_EQ(Quota("0::/box\n"), 0);
  Write("fs/box/cpu.max", "150000 100000\n");
  EXPECT_EQ(Quota("0::/box\n"), 2);
  // A parent's quota binds its child; a child's lower one binds too.
  Write("fs/box/job/cpu.max", "max 100000\n");
  EXPECT_EQ(Quota("0::/box/job\n"), 2);
  Write("fs/box/job/cpu.max", "50000 100000\n");
  EXPECT_EQ(Quota("0::/box/job\n"), 1);
  // A container that sees its cgroup as the mount's root: the levels there are.
  EXPECT_EQ(Quota("0::/seen/from/outside\n"), 0);
  Write("fs/cpu.max", "300000 100000\n");
  EXPECT_EQ(Quota("0::/seen/from/outside\n"), 3);
}

TEST_F(CpuQuota, V1QuotaUnderEitherMountOfTheController) {
  Write("fs/cpu,cpuacct/box/cpu.cfs_quota_us", "-1\n");
  Write("fs/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n");
  const std::string membership = "4:memory:/box\n3:cpu,cpuacct:/box\n0::/\n";
  EXPECT_EQ(Quota(membership), 0);
  Write("fs/cpu,cpuacct/box/cpu.cfs_quota_us", "250000\n");
  EXPECT_EQ(Quota(membership), 3);
  // Mounted as "cpu" alone, the controllers listed apart.
  Write("fs/cpu/job/cpu.cfs_quota_us", "200000\n");
  Write("fs/cpu/job/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(Quota("2:cpuacct:/job\n1:cpu:/job\n"), 2);
  // The lower of v1 and v2 when both say.
  Write("fs/job/cpu.max", "100000 100000\n");
  EXPECT_EQ(Quota("1:cpu:/job\n0::/job\n"), 1);
}

TEST_F(CpuQuota, WhatCannotBeReadIsNoQuota) {
  const std::vector<std::string> cpu_max = {
      "", "max", "abc 100000", "100000 0", "-5 100000", "100000x 100000", "0 100000",
  };
  for (const std::string& text : cpu_max) {
    Write("fs/box/cpu.max", text);
    EXPECT_EQ(Quota("0::/box\n"), 0) << '"' << text << '"';
  }
  Write("fs/box/cpu.max", "200000 100000\n");
  for (const char* membership : {"", "garbage\n", "0::relative\n", "1:cpuset:/box\n"})
    EXPECT_EQ(Quota(membership), 0) << '"' << membership << '"';
  EXPECT_EQ(zylruntime::QuotaCores(root_ + "/none", root_ + "/fs"), 0);
}

}  // namespace
