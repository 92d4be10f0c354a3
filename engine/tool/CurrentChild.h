#pragma once

#include <atomic>
#include <chrono>

#include "platform/ChildProcess.h"

// The slot through which the termination handler reaches the running tool.
// Every tool run, the probe's included, holds its child here from launch
// until the child has exited (launchHeldChild, HeldChild).
class ChildSlot {
 public:
  // Bracket the launch of a child, which hold() places here before the
  // launch ends. The handler waits for a launch under way to end, so that a
  // child started as the signal arrives is still asked to stop; once the
  // handler has begun, beginLaunch never returns (the process ends a moment
  // later), so that no child starts unseen.
  void beginLaunch();
  void endLaunch();

  void hold(ProcessId child);

  // Empties the slot; the caller reaps the child afterwards. Once the
  // termination handler has begun this never returns: the handler may still
  // be about to signal the child, whose id must not be freed for reuse, and
  // it ends the process a moment later anyway.
  void release();

  // For the termination handler: sends SIGTERM to the held child, if any.
  void terminateHeld();

  // For the termination handler, after terminateHeld: waits at most `limit`
  // for the held child to exit.
  void awaitHeldExit(std::chrono::milliseconds limit) const;

 private:
  std::atomic<ProcessId> child_{0};
  std::atomic<bool> launching_{false};
  std::atomic<bool> terminating_{false};
};

extern ChildSlot currentChild;
