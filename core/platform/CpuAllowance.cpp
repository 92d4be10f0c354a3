/*
 * Reports two separate bounds on the CPU use of the process: how many processors it may run on,
 * and how much CPU time its control groups grant, if they set a limit. The second is the smallest
 * limit found over the process's group and its visible ancestors, in the unified and the v1
 * hierarchy alike. Files that cannot be read count as setting no limit.
 */
#include "core/platform/CpuAllowance.h"

// The processors this process may use: Linux's affinity mask and cgroup
// quotas. On macOS, which has neither, hardware_concurrency alone would say.

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/platform/CgroupText.h"

namespace {

// The processors in the affinity mask, with a mask as large as the kernel's
// (machines of more than 1024 processors need a larger one than cpu_set_t).
unsigned affinityCount() {
  for (int size = 1024; size <= (1 << 16); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<unsigned>(size));
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(size));
    // Pid 0 means the calling thread, so the count follows that thread's mask.
    const int status = sched_getaffinity(0, bytes, set);
    const int count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (status == 0) return static_cast<unsigned>(std::max(count, 1));
    // EINVAL says the mask is smaller than the kernel's, so the size is doubled; with any other
    // error a larger mask would not help.
    if (errno != EINVAL) break;
  }
  // hardware_concurrency may answer 0 when it does not know.
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// None stands for "no limit", so it gives way to any number.
std::optional<double> tighter(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<double> unifiedLimit(const CgroupMount& mount, const std::string& path) {
  std::optional<double> limit;
  // A limit on an ancestor binds too: 4 CPUs on the group and 1.5 on its parent give 1.5.
  for (const std::string& directory : groupDirectories(mount, path)) {
    if (const auto text = fileText(directory + "/cpu.max")) limit = tighter(limit, cpuMaxLimit(*text));
  }
  return limit;
}

std::optional<double> cfsLimit(const CgroupMount& mount, const std::string& path) {
  std::optional<double> limit;
  for (const std::string& directory : groupDirectories(mount, path)) {
    const auto quota = fileText(directory + "/cpu.cfs_quota_us");
    const auto period = fileText(directory + "/cpu.cfs_period_us");
    // The quota means nothing without its period, so a directory lacking either file is passed
    // over.
    if (quota && period) limit = tighter(limit, cfsQuotaLimit(*quota, *period));
  }
  return limit;
}

std::optional<double> groupTimeLimit() {
  const auto membership = fileText("/proc/self/cgroup");
  const auto mountinfo = fileText("/proc/self/mountinfo");
  if (!membership || !mountinfo) return std::nullopt;
  const CgroupPaths paths = processCgroupPaths(*membership);
  const CgroupMounts mounts = cgroupMounts(*mountinfo);
  std::optional<double> limit;
  // Both hierarchies can be mounted at once, so each is asked and the tighter answer kept.
  if (paths.unified && mounts.unified) limit = tighter(limit, unifiedLimit(*mounts.unified, *paths.unified));
  if (paths.cpuController && mounts.cpuController) {
    limit = tighter(limit, cfsLimit(*mounts.cpuController, *paths.cpuController));
  }
  return limit;
}

}  // namespace

CpuAllowance cpuAllowance() { return {affinityCount(), groupTimeLimit()}; }
