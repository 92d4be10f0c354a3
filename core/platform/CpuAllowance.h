#pragma once

#include <optional>

// The CPUs the operating system lets this process use: the processors of its
// affinity mask (taskset, a container's cpuset) and the CPU time its control
// groups grant (a container's --cpus, a systemd CPUQuota).
struct CpuAllowance {
  unsigned cpus = 1;                 // processors the process may run on, at least 1
  std::optional<double> timeLimit;   // CPUs' worth of time per period, when a group limits it
};

// Read afresh on each call; what cannot be read limits nothing.
CpuAllowance cpuAllowance();
