#include "core/platform/WorkingMemory.h"

#include <malloc.h>

#include <climits>

// The C library's allocator is the only one we tune; on a system whose
// allocator keeps freed blocks by itself (macOS's), both calls would do nothing.
namespace {

// Large blocks come from the heap instead of their own mappings, which the C
// library would unmap on free; free memory above `trimThreshold` bytes at the
// heap's top is still returned (never, for -1). Both calls only tune the
// allocator: a refusal leaves it as it was, which is slower but correct.
void keepFreedBlocks(int trimThreshold) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, trimThreshold);
}

}  // namespace

void keepWorkingMemory(std::size_t retainedBytes) {
  keepFreedBlocks(static_cast<int>(retainedBytes > INT_MAX ? INT_MAX : retainedBytes));
}

void keepAllFreedMemory() { keepFreedBlocks(-1); }
