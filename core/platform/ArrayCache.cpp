#include "core/platform/ArrayCache.h"

#include <malloc.h>

void releaseArrayCache() {
  // Returns free heap pages of every arena to the system; the answer (whether
  // anything was released) does not matter here.
  malloc_trim(0);
}
