#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/tool/CurrentChild.h"
#include "platform/ChildProcess.h"

// The termination handler against a launch under way: the two run on
// different threads, and the signal may come at any moment of the launch.

namespace {

ChildProcess longSleep() { return launchChild({"/bin/sleep", {"30"}, ChildStream::discard, ChildStream::discard}); }

TEST(ChildSlot, TerminationWaitsForALaunchUnderWayAndStopsItsChild) {
  ChildSlot slot;
  slot.beginLaunch();
  std::atomic<bool> handled{false};
  std::thread handler([&] {
    slot.terminateHeld();
    handled = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(handled) << "the handler went on while a child was being launched";
  ChildProcess child = longSleep();
  slot.hold(child.id);
  slot.endLaunch();
  handler.join();
  EXPECT_EQ(reapChild(child.id), 128 + SIGTERM);
}

// In a forked copy of this process, so that the launch that never returns
// can be ended from outside.
TEST(ChildSlot, NoLaunchStartsOnceTheHandlerHasBegun) {
  pid_t copy = fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ChildSlot slot;
    slot.terminateHeld();
    slot.beginLaunch();
    _exit(0);  // reached only if the launch went ahead
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(copy, &status, WNOHANG), 0) << "the launch went ahead";
  kill(copy, SIGKILL);
  waitpid(copy, &status, 0);
}

}  // namespace
