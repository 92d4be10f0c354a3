#pragma once

// libtorch's CPU allocator hands tensors straight to malloc and keeps no pool
// of its own, so the buffers the network has freed sit in glibc's free lists.
// Releasing them returns those pages to the system; the engine keeps them
// instead (see WorkingMemory.h), the benchmarks measure what releasing between
// chunks would cost.
void releaseArrayCache();
