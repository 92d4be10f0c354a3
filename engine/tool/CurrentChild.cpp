#include "engine/tool/CurrentChild.h"

#include <chrono>
#include <thread>

ChildSlot currentChild;

namespace {

// The termination handler ends the process a moment after it has begun; the
// main thread waits here for that instead of going on with its work.
[[noreturn]] void awaitTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

// The flags are sequentially consistent: of a thread that sets its own flag
// and then reads the other's, at least one sees the other's store.

void ChildSlot::beginLaunch() {
  launching_.store(true);
  if (terminating_.load()) {
    launching_.store(false);  // the handler is waiting for it
    awaitTheEnd();
  }
}

void ChildSlot::endLaunch() { launching_.store(false); }

void ChildSlot::hold(ProcessId child) { child_.store(child); }

void ChildSlot::release() {
  child_.store(0);
  if (terminating_.load()) awaitTheEnd();
}

void ChildSlot::terminateHeld() {
  terminating_.store(true);
  // A launch takes moments; its child is in the slot when it ends.
  while (launching_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ProcessId child = child_.load();
  if (child != 0) askToTerminate(child);
}

void ChildSlot::awaitHeldExit(std::chrono::milliseconds limit) const {
  const ProcessId child = child_.load();
  if (child != 0) awaitExitWithin(child, limit);
}
