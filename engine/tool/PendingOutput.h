#pragma once

#include <mutex>
#include <string>

// The slot through which the termination handler reaches the file being
// written (the result, or a work file): a file under a temporary name that
// must not outlive the engine unless it was finished and renamed. One file
// is written at a time.
class PendingOutputSlot {
 public:
  void hold(const std::string& path);
  void release();

  // For the termination handler: removes the held file, if any. The slot
  // stays locked afterwards, so the main thread cannot rename or release it
  // while the process ends.
  void removeHeld();

 private:
  std::mutex mutex_;
  std::string path_;
};

extern PendingOutputSlot pendingOutput;
