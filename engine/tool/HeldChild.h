#pragma once

#include "platform/ChildProcess.h"

// Launches a tool held in currentChild from the moment it exists, so that
// SIGTERM reaches it at any moment of its run, even one that comes while it is
// being launched. Hand its id to a HeldChild at once.
ChildProcess launchHeldChild(const ChildLaunch& launch);

// A tool launched by launchHeldChild, until it has exited. One abandoned
// half-way (an exception on its owner's thread) is asked to terminate and
// reaped, so that no tool outlives the run that started it.
class HeldChild {
 public:
  explicit HeldChild(ProcessId id) : id_(id) {}
  ~HeldChild();
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  // Waits for the exit and reaps the child: its exit status, or 128 + the
  // signal that ended it.
  int finish();

 private:
  ProcessId id_;
  bool finished_ = false;
};
