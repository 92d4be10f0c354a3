#include "core/platform/ArrayCache.h"

// glibc's malloc_trim; macOS's allocator gives free pages back by itself and
// would need nothing here.

#include <malloc.h>

void releaseArrayCache() {
  // Returns free heap pages of every arena to the system; the answer (whether
  // anything was released) does not matter here.
  malloc_trim(0);
}
