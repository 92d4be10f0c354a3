#pragma once

// Small helpers shared by the benchmark programs: a thread-count option that
// reaches both libtorch's pool and OpenBLAS's own, and a timer that reports the
// median of repeated runs (the machines we measure on are shared and noisy; the
// median is steadier than the mean and less flattering than the minimum).

#include <ATen/Parallel.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// OpenBLAS keeps a thread pool of its own that at::set_num_threads does not
// reach; its setter is looked up at run time because libblas.so.3 may resolve
// to another implementation that lacks it.
inline bool setOpenBlasThreads(int threads) {
  using Setter = void (*)(int);
  auto setter = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (setter == nullptr) return false;
  setter(threads);
  return true;
}

// The BLAS that libtorch loaded, called directly to see what libtorch adds on
// top of it. Looked up at run time for the same reason as the setter above; the
// enumeration values are the standard CBLAS ones.
using Sgemm = void (*)(int order, int transA, int transB, int m, int n, int k, float alpha, const float* a, int lda,
                       const float* b, int ldb, float beta, float* c, int ldc);
constexpr int kCblasRowMajor = 101;
constexpr int kCblasNoTrans = 111;
constexpr int kCblasTrans = 112;

inline Sgemm findSgemm() { return reinterpret_cast<Sgemm>(dlsym(RTLD_DEFAULT, "cblas_sgemm")); }

inline void setThreads(int threads) {
  at::set_num_threads(threads);
  setOpenBlasThreads(threads);
}

// "--threads N" anywhere on the command line; all cores when absent.
inline int threadsOption(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0) return std::max(1, std::atoi(argv[i + 1]));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The value after `name` on the command line, or "" when absent.
inline std::string stringOption(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return "";
}

inline bool flagOption(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
  double median = 0;  // seconds per call
  double best = 0;    // the fastest call: what the code can do when the machine is quiet
};

// Seconds per call: the median and the best of at least `minRuns` calls and `minSeconds`
// in all, after a warm-up. Some libraries here settle only after several calls
// (OpenBLAS ran its first 7 or 8 products of a size 30 times slower, and a
// oneDNN convolution builds its primitive on the first call), so the warm-up
// lasts at least `minWarmUps` calls and, for quick bodies, up to a second or 10
// calls.
inline Timing timeCalls(const std::function<void()>& body, int minRuns = 3, double minSeconds = 0.3,
                        int minWarmUps = 2) {
  const auto warmUp = std::chrono::steady_clock::now();
  const int maxWarmUps = minWarmUps > 0 ? 10 : 0;
  for (int call = 0; call < maxWarmUps && (call < minWarmUps || secondsSince(warmUp) < 1.0); ++call) body();
  std::vector<double> times;
  const auto begin = std::chrono::steady_clock::now();
  while (static_cast<int>(times.size()) < minRuns || secondsSince(begin) < minSeconds) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(secondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}

}  // namespace bench
