#pragma once

#include <sys/types.h>

#include <optional>

// Ctrl-C (SIGINT), SIGTERM and SIGHUP, caught so that the program can stop its
// child in order instead of dying with it half done, and Ctrl-Z (SIGTSTP),
// caught so that the child, which has a process group of its own and so
// never hears the terminal, pauses too. Each arrival is noted and makes
// signalDescriptor() readable, so a wait on the child's pipes wakes.
void catchSignals();

// Readable while a signal is waiting to be taken.
int signalDescriptor();

// The signals that arrived since the last call: the first interrupt among
// them, and whether the terminal asked to suspend.
struct SignalsTaken {
  std::optional<int> interrupt;
  bool suspend = false;
};
SignalsTaken takeSignals();

// Does what Ctrl-Z asked: stops the child's process group (when there is
// one), then this process; once continued (fg, bg), continues the child's group.
void suspendWithChild(std::optional<pid_t> childGroup);
