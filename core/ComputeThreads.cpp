#include "core/ComputeThreads.h"

#include <ATen/Parallel.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/platform/CpuAllowance.h"

namespace {

constexpr long kMostThreads = 4096;

std::optional<int> requestedCount(const char* ompNumThreads) {
  if (ompNumThreads == nullptr || *ompNumThreads == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long requested = std::strtol(ompNumThreads, &end, 10);
  if (errno != 0 || *end != '\0' || requested <= 0 || requested > kMostThreads) return std::nullopt;
  return static_cast<int>(requested);
}

int usableCpus(const ThreadBudget& budget) {
  int usable = static_cast<int>(std::clamp<unsigned>(budget.cpus, 1u, kMostThreads));
  if (budget.timeLimit && *budget.timeLimit > 0) {
    usable = std::min(usable, static_cast<int>(std::ceil(std::min(*budget.timeLimit, double{kMostThreads}))));
  }
  return std::max(usable, 1);
}

// OpenBLAS keeps a pool of its own that the array library's setting does not
// reach; a count the user gave it (OPENBLAS_NUM_THREADS) stays. Looked up at
// run time: libblas.so.3 may resolve to another BLAS, which has no such setter.
void useBlasThreads(int threads) {
  using Setter = void (*)(int);
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
  if (auto setter = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) setter(threads);
}

}  // namespace

// One processor is left to the rest of the machine from four on: a desktop
// always has something running, and a thread that shares its processor with
// it holds up every parallel region. Beside one busy program the pool with a
// thread per processor ran 5.63 s per chunk, one fewer 0.40 s; under a full
// load from other programs, 14 threads of 15 ran 10% faster than 15.
int headroomThreads(int usable) { return usable >= 4 ? 1 : 0; }

int computeThreadCount(const ThreadBudget& budget) {
  if (const auto requested = requestedCount(budget.ompNumThreads)) return *requested;
  const int usable = usableCpus(budget);
  return std::max(1, usable - headroomThreads(usable));
}

int useComputeThreads() {
  const CpuAllowance allowance = cpuAllowance();
  const int threads = computeThreadCount({std::getenv("OMP_NUM_THREADS"), allowance.cpus, allowance.timeLimit});
  at::set_num_threads(threads);
  useBlasThreads(threads);
  return threads;
}

std::string threadCountText(int threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}
