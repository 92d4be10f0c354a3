#pragma once

#include <optional>

// Ctrl-C (SIGINT), SIGTERM and SIGHUP, caught so that the program can stop its
// child in order instead of dying with it half done. Each arrival is noted and
// makes interruptDescriptor() readable, so a wait on the child's pipes wakes.
void catchInterrupts();

// Readable while an interrupt is waiting to be taken.
int interruptDescriptor();

// The signal number of an interrupt that arrived since the last call, if any.
std::optional<int> takeInterrupt();
