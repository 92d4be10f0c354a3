// The control-group files that limit a process's CPU time, read from fixture
// text as the kernel writes it.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/CgroupText.h"

namespace {

struct LimitCase {
  const char* text;
  // The expected quotients (2.0, 1.5, 0.5) are exact in binary, so plain equality on doubles is
  // enough; nullopt means no usable limit.
  std::optional<double> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LimitCase; without it a failing case is not shown by its text.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class CpuMax : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CpuMax, GivesTheCpusOfTheQuota) {
  EXPECT_EQ(cpuMaxLimit(GetParam().text), GetParam().expected);
}

// Quota over period gives the CPUs, so 150000 over 100000 is 1.5. A lone 50000 gives 0.5, which
// means a missing period counts as 100000. A zero or negative number, an exponent or a third field
// voids the whole text instead of being read in part.
INSTANTIATE_TEST_SUITE_P(Texts, CpuMax,
                         ::testing::Values(LimitCase{"max 100000\n", std::nullopt}, LimitCase{"200000 100000\n", 2.0},
                                           LimitCase{"150000 100000", 1.5}, LimitCase{"50000\n", 0.5},
                                           LimitCase{"", std::nullopt}, LimitCase{"0 100000", std::nullopt},
                                           LimitCase{"100000 0", std::nullopt}, LimitCase{"-1 100000", std::nullopt},
                                           LimitCase{"1e5 100000", std::nullopt},
                                           LimitCase{"100000 100000 7", std::nullopt}));

TEST(CfsQuota, GivesTheCpusOfTheQuotaAndNoneWhenUnlimited) {
  EXPECT_EQ(cfsQuotaLimit("400000\n", "100000\n"), 4.0);
  EXPECT_EQ(cfsQuotaLimit("25000\n", "50000\n"), 0.5);
  EXPECT_EQ(cfsQuotaLimit("-1\n", "100000\n"), std::nullopt);
  // An empty period gives no limit here, unlike cpuMaxLimit, which fills in a missing one.
  EXPECT_EQ(cfsQuotaLimit("400000\n", ""), std::nullopt);
  EXPECT_EQ(cfsQuotaLimit("lots\n", "100000\n"), std::nullopt);
}

TEST(ProcessCgroup, FindsTheUnifiedAndTheCpuControllersGroups) {
  // Each line reads id:controllers:path. The pids line comes first with a shorter path, and cpu
  // shares its line with cpuacct, so the controller list has to be split at its commas and
  // compared name by name.
  const CgroupPaths hybrid = processCgroupPaths(
      "12:pids:/user.slice\n"
      "4:cpu,cpuacct:/user.slice/session-2.scope\n"
      "3:cpuset:/\n"
      "1:name=systemd:/user.slice/session-2.scope\n"
      "0::/user.slice/session-2.scope\n");
  EXPECT_EQ(hybrid.unified, "/user.slice/session-2.scope");
  EXPECT_EQ(hybrid.cpuController, "/user.slice/session-2.scope");

  const CgroupPaths unifiedOnly = processCgroupPaths("0::/system.slice/build.service\n");
  EXPECT_EQ(unifiedOnly.unified, "/system.slice/build.service");
  EXPECT_EQ(unifiedOnly.cpuController, std::nullopt);

  // "cpuacct" and "cpuset" are other controllers; a group path may hold colons.
  const CgroupPaths v1 = processCgroupPaths("3:cpuset:/a\n2:cpuacct:/b\n1:cpu:/c:d\n");
  EXPECT_EQ(v1.unified, std::nullopt);
  EXPECT_EQ(v1.cpuController, "/c:d");

  EXPECT_EQ(processCgroupPaths("garbage\n\n").unified, std::nullopt);
}

TEST(Mountinfo, FindsTheHierarchiesByFileSystemAndOption) {
  // The optional fields before the lone hyphen vary in number (none, one or two here), so the file
  // system type has to be located from the hyphen and not by a fixed column. Of the two mounts
  // with the cpu option the first is kept.
  const CgroupMounts mounts = cgroupMounts(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "33 32 0:30 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
      "34 32 0:31 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:4 master:2 - cgroup2 cgroup2 rw,nsdelegate\n"
      "50 22 0:45 / /mnt/with\\040space rw - cgroup cgroup rw,cpu\n"
      "short line\n");
  ASSERT_TRUE(mounts.unified);
  EXPECT_EQ(mounts.unified->root, "/");
  EXPECT_EQ(mounts.unified->mountPoint, "/sys/fs/cgroup/unified");
  ASSERT_TRUE(mounts.cpuController);
  EXPECT_EQ(mounts.cpuController->root, "/docker/abc");
  EXPECT_EQ(mounts.cpuController->mountPoint, "/sys/fs/cgroup/cpu,cpuacct");

  // The text holds a backslash and 040, the octal code of a space. Read alone this mount is
  // picked, whereas above it lost to the earlier cpu mount.
  const CgroupMounts escaped = cgroupMounts("50 22 0:45 / /mnt/with\\040space rw - cgroup cgroup rw,cpu\n");
  ASSERT_TRUE(escaped.cpuController);
  EXPECT_EQ(escaped.cpuController->mountPoint, "/mnt/with space");
  EXPECT_FALSE(escaped.unified);
}

struct DirectoriesCase {
  const char* root;
  const char* mountPoint;
  const char* path;
  std::vector<std::string> expected;
};

void PrintTo(const DirectoriesCase& c, std::ostream* os) {
  *os << "root " << c.root << " on " << c.mountPoint << ", group " << c.path;
}

class GroupDirectories : public ::testing::TestWithParam<DirectoriesCase> {};

TEST_P(GroupDirectories, RunFromTheGroupUpToTheMount) {
  const DirectoriesCase& c = GetParam();
  EXPECT_EQ(groupDirectories({c.root, c.mountPoint}, c.path), c.expected);
}

// The mount's root is taken off the group path and the rest goes after the mount point:
// /docker/abc/job leaves /job, so the list is /sys/fs/cgroup/cpu/job and then its parent.
// /docker/abcd continues the root's text without a slash, so it is no child and only the mount
// point is left.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GroupDirectories,
    ::testing::Values(
        DirectoriesCase{"/", "/sys/fs/cgroup", "/", {"/sys/fs/cgroup"}},
        DirectoriesCase{"/",
                        "/sys/fs/cgroup",
                        "/user.slice/app.scope",
                        {"/sys/fs/cgroup/user.slice/app.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}},
        // A container's mount shows its own group at the root.
        DirectoriesCase{"/docker/abc", "/sys/fs/cgroup/cpu", "/docker/abc", {"/sys/fs/cgroup/cpu"}},
        DirectoriesCase{"/docker/abc", "/sys/fs/cgroup/cpu", "/docker/abc/job", {"/sys/fs/cgroup/cpu/job", "/sys/fs/cgroup/cpu"}},
        // A group the mount does not show, or a path that would climb out of it.
        DirectoriesCase{"/docker/abc", "/sys/fs/cgroup/cpu", "/docker/abcd", {"/sys/fs/cgroup/cpu"}},
        DirectoriesCase{"/", "/sys/fs/cgroup", "/a/../../etc", {"/sys/fs/cgroup"}}));

}  // namespace
