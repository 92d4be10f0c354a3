#pragma once

// How many threads the array library's intra-op work uses: the count given in
// OMP_NUM_THREADS when that is a positive whole number, else every core (the
// library's own default leaves half of them idle).
int computeThreadCount(const char* ompNumThreads, unsigned cores);

// Applies computeThreadCount to the array library, from the environment and
// the machine. Call once, before the network first runs.
void useComputeThreads();
