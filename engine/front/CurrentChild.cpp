#include "engine/front/CurrentChild.h"

#include <chrono>
#include <thread>

ChildSlot currentChild;

void ChildSlot::hold(ProcessId child) { child_.store(child); }

void ChildSlot::release() {
  child_.store(0);
  // Sequentially consistent: if the handler read the child before the store
  // above, its flag was set before that read, so it is seen here.
  while (terminating_.load()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void ChildSlot::terminateHeld() {
  terminating_.store(true);
  ProcessId child = child_.load();
  if (child != 0) askToTerminate(child);
}
