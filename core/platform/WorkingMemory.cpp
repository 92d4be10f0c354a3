#include "core/platform/WorkingMemory.h"

#include <malloc.h>

#include <climits>

void keepWorkingMemory(std::size_t retainedBytes) {
  // Large blocks come from the heap instead of their own mappings, which the
  // C library would unmap on free; free memory above the bound at the heap's
  // top is still returned. Both calls only tune the allocator: a refusal
  // leaves it as it was, which is slower but correct.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(retainedBytes > INT_MAX ? INT_MAX : retainedBytes));
}
