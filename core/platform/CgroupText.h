#pragma once

// The Linux files that say how much CPU time a process's control group may
// use, read from their text. Pure functions over the contents, so that the
// rules can be checked on fixtures; CpuAllowance.cpp reads the files.

#include <optional>
#include <string>
#include <vector>

// CPUs' worth of time per period that cgroup v2's cpu.max grants ("QUOTA
// PERIOD" in microseconds); none when it reads "max" or makes no sense.
std::optional<double> cpuMaxLimit(const std::string& cpuMax);

// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us; none when
// the quota is -1 (no limit) or either value makes no sense.
std::optional<double> cfsQuotaLimit(const std::string& quota, const std::string& period);

// Where the process's group lies in each hierarchy that can limit its CPU
// time, from /proc/self/cgroup: the unified (v2) hierarchy's line is
// "0::PATH", a v1 line "ID:CONTROLLERS:PATH" with "cpu" among its controllers.
struct CgroupPaths {
  std::optional<std::string> unified;
  std::optional<std::string> cpuController;
};
CgroupPaths processCgroupPaths(const std::string& procSelfCgroup);

// A mounted hierarchy, from /proc/self/mountinfo: the group at its root and
// the directory it is mounted on.
struct CgroupMount {
  std::string root;
  std::string mountPoint;
};
struct CgroupMounts {
  std::optional<CgroupMount> unified;        // file system "cgroup2"
  std::optional<CgroupMount> cpuController;  // file system "cgroup", option "cpu"
};
CgroupMounts cgroupMounts(const std::string& mountinfo);

// The directory of the group at `path` and those of the groups above it that
// the mount shows, deepest first: a limit on any of them holds for the
// process. A group outside the mounted part (a container that sees only its
// own) is the mount's root.
std::vector<std::string> groupDirectories(const CgroupMount& mount, const std::string& path);
