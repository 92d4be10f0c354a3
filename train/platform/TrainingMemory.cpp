#include "train/platform/TrainingMemory.h"

#include <malloc.h>

void keepAllFreedMemory() {
  // Large blocks from the heap rather than mappings of their own, and the
  // heap never trimmed. Both only tune the allocator: a refusal is slower,
  // not wrong.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
}
