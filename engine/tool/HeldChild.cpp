#include "engine/tool/HeldChild.h"

#include "engine/tool/CurrentChild.h"

namespace {

// Ends the launch in the slot however the launch went.
class LaunchBracket {
 public:
  LaunchBracket() { currentChild.beginLaunch(); }
  ~LaunchBracket() { currentChild.endLaunch(); }
  LaunchBracket(const LaunchBracket&) = delete;
  LaunchBracket& operator=(const LaunchBracket&) = delete;
};

}  // namespace

ChildProcess launchHeldChild(const ChildLaunch& launch) {
  LaunchBracket bracket;
  ChildProcess child = launchChild(launch);
  currentChild.hold(child.id);
  return child;
}

HeldChild::~HeldChild() {
  if (finished_) return;
  askToTerminate(id_);
  finish();
}

int HeldChild::finish() {
  finished_ = true;
  // Released only once the child has exited but before it is reaped: until
  // then its id cannot pass to another process that the handler would signal.
  awaitExit(id_);
  currentChild.release();
  return reapChild(id_);
}
