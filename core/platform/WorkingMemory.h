#pragma once

#include <cstddef>

// How the process keeps the memory the network's arrays free. Touching fresh
// pages is costly (on the machines we measured, about 10 µs per 4 KiB page on
// one thread), and glibc's malloc hands every large block back to the system
// when it is freed (libtorch's CPU allocator keeps no pool of its own), so
// each big array of a forward pass would be faulted in afresh. Keeping freed
// blocks in the heap lets the next array of the same size reuse them.
//
// `retainedBytes` bounds the free memory kept at the top of the heap; what
// the process holds stays bounded by one chunk's working set however many
// chunks run.
void keepWorkingMemory(std::size_t retainedBytes);

// A training step allocates and frees the same several gigabytes of arrays
// every step, which made most of a step's time page faults. The trainer keeps
// all freed memory for the next step instead: its peak stays that of one step.
void keepAllFreedMemory();
