#include "core/ComputeThreads.h"

#include <ATen/Parallel.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

int computeThreadCount(const char* ompNumThreads, unsigned cores) {
  if (ompNumThreads != nullptr && *ompNumThreads != '\0') {
    char* end = nullptr;
    errno = 0;
    const long requested = std::strtol(ompNumThreads, &end, 10);
    if (errno == 0 && *end == '\0' && requested > 0 && requested <= 4096) return static_cast<int>(requested);
  }
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void useComputeThreads() {
  at::set_num_threads(computeThreadCount(std::getenv("OMP_NUM_THREADS"), std::thread::hardware_concurrency()));
}
