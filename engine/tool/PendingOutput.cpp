/*
 * Guards one path with a mutex, so removing the file cannot overlap with holding or releasing it.
 */
#include "engine/tool/PendingOutput.h"

#include <unistd.h>

PendingOutputSlot pendingOutput;

void PendingOutputSlot::hold(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
}

void PendingOutputSlot::release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  path_.clear();
}

void PendingOutputSlot::removeHeld() {
  mutex_.lock();  // never unlocked: the process ends next
  // An empty path means that nothing is held.
  if (!path_.empty()) ::unlink(path_.c_str());
}
