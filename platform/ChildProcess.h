#pragma once

#include <chrono>

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

using ProcessId = pid_t;

// Where a child's standard output or standard error goes.
enum class ChildStream { discard, pipe };

struct ChildLaunch {
  std::string executable;              // a path; no search of PATH
  std::vector<std::string> arguments;  // without argument zero, which is the executable
  ChildStream output = ChildStream::pipe;
  ChildStream error = ChildStream::pipe;
  // A process group of its own: a terminal's Ctrl-C (SIGINT to the foreground
  // group) then reaches only the parent, which decides how to stop the child.
  bool ownProcessGroup = false;
};

// A started child: its id and the read ends of the streams that were piped.
struct ChildProcess {
  ProcessId id = 0;
  FileDescriptor output;
  FileDescriptor error;
};

// Starts the child with standard input from the null device, every signal
// unblocked and SIGTERM and SIGPIPE at their default actions (the engine
// blocks and ignores them for itself). Raises std::system_error when the child
// cannot be started, a missing or non-executable file included.
ChildProcess launchChild(const ChildLaunch& launch);

// Waits until the child has exited but leaves it unreaped, so that its id
// cannot be given to another process while someone may still signal it.
void awaitExit(ProcessId child);

// awaitExit for at most `limit`: whether the child has exited by then.
bool awaitExitWithin(ProcessId child, std::chrono::milliseconds limit);

// Reaps an exited child: its exit status, or 128 + the signal that ended it.
int reapChild(ProcessId child);

// Sends SIGTERM; returns at once.
void askToTerminate(ProcessId child);
