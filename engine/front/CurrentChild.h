#pragma once

#include <atomic>

#include "engine/platform/ChildProcess.h"

// The slot through which the termination handler reaches the running tool.
// The tool runner holds its child here from launch until the child has
// exited; the probe's short-lived child is never held.
class ChildSlot {
 public:
  void hold(ProcessId child);

  // Empties the slot; the caller reaps the child afterwards. Once the
  // termination handler has begun this never returns: the handler may still
  // be about to signal the child, whose id must not be freed for reuse, and
  // it ends the process a moment later anyway.
  void release();

  // For the termination handler: sends SIGTERM to the held child, if any.
  void terminateHeld();

 private:
  std::atomic<ProcessId> child_{0};
  std::atomic<bool> terminating_{false};
};

extern ChildSlot currentChild;
