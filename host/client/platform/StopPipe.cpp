#include "host/client/platform/StopPipe.h"

// A pipe made with Linux's pipe2; macOS would make it with pipe and set
// O_CLOEXEC and O_NONBLOCK with fcntl.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

StopPipe::StopPipe() {
  int ends[2];
  // Close on exec: the engine must not hold the pipe open.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "create the stop pipe");
  }
  read_ = FileDescriptor(ends[0]);
  write_ = FileDescriptor(ends[1]);
}

void StopPipe::stop() {
  const char byte = 1;
  // A full pipe already says stop.
  [[maybe_unused]] const ssize_t ignored = write(write_.get(), &byte, 1);
}
