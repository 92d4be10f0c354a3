#pragma once

#include <optional>
#include <string>

// What the count of compute threads follows.
struct ThreadBudget {
  const char* ompNumThreads = nullptr;  // the user's OMP_NUM_THREADS; null when unset
  unsigned cpus = 1;                     // processors the process may run on
  std::optional<double> timeLimit;       // CPUs' worth of time its control groups grant
};

// Threads left free for the other programs of the machine out of `usable`
// CPUs (see ComputeThreads.cpp for the measurements behind it). How the
// threads wait matters more: see core/loadable/ThreadWaiting.h.
int headroomThreads(int usable);

// How many threads the array library's intra-op work uses: the count given in
// OMP_NUM_THREADS when that is a positive whole number; else the CPUs the
// process may use (its processors, or its time limit rounded up when that is
// tighter) less the headroom.
int computeThreadCount(const ThreadBudget& budget);

// Applies computeThreadCount, from the environment and the machine, to the
// array library's pool and to the BLAS library's own (unless the user set
// OPENBLAS_NUM_THREADS), and returns it. Call
// before the network first runs.
int useComputeThreads();

// The count in words for people: "1 thread", "12 threads".
std::string threadCountText(int threads);
