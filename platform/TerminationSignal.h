#pragma once

#include <functional>

// Blocks SIGTERM in the calling thread, and so in every thread started from it
// from now on. A SIGTERM that arrives while it is blocked waits, pending, for
// the watching thread below.
void blockTerminationSignal();

// Blocks SIGTERM as above, then starts a thread that waits for it and runs
// `onSignal` there. Call it before anything can start a thread: a thread that
// still has SIGTERM unblocked could take the signal and die of it.
void watchTerminationSignal(std::function<void()> onSignal);

// Ignores SIGPIPE: a host that closed its end of a pipe must not end the
// engine; the write that failed says so instead.
void ignoreBrokenPipes();

// Ends the process at once with `status`: no exit handlers, no flushing.
[[noreturn]] void endProcessNow(int status);
