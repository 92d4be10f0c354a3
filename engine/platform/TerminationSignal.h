#pragma once

#include <functional>

// Blocks SIGTERM in the calling thread and in every thread it starts from now
// on, and ignores SIGPIPE (a host that closed its end of a pipe must not end
// the engine). Call it first in main, before anything can start a thread.
void blockTerminationSignal();

// Starts a thread that waits for SIGTERM and then runs `onSignal` on that
// thread. SIGTERM must already be blocked in the calling thread; a thread
// that still has it unblocked (one a library started before main) passes
// what it receives on to the waiting thread.
void watchTerminationSignal(std::function<void()> onSignal);

// Ends the process at once with `status`: no exit handlers, no flushing.
[[noreturn]] void endProcessNow(int status);
