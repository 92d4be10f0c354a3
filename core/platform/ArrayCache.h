#pragma once

// The array library's memory between chunks. libtorch's CPU allocator hands
// tensors straight to malloc and keeps no pool of its own, so the buffers a
// chunk has freed sit in the C library's free lists; releasing them is the CPU
// counterpart of emptying a GPU buffer cache, and keeps the resident size of a
// long recording at that of one chunk.
void releaseArrayCache();
