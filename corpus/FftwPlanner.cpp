#include "corpus/FftwPlanner.h"

#include <fftw3.h>

void makeFftwPlannerThreadSafe() {
  // A function-local static: its initialisation runs once, and other threads
  // wait for it.
  static const bool installed = (fftw_make_planner_thread_safe(), true);
  (void)installed;
}
