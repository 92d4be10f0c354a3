#pragma once

#include "platform/FileDescriptor.h"

// A pipe whose read end becomes readable once stop() is called: what a run
// of the engine on another thread watches beside the engine's streams.
class StopPipe {
 public:
  StopPipe();  // raises std::system_error when no pipe can be made
  int readEnd() const { return read_.get(); }
  void stop();  // async-safe, and harmless when called again

 private:
  FileDescriptor read_;
  FileDescriptor write_;
};
