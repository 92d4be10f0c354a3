#pragma once

// SIGTERM and SIGINT ask a training run to stop: it finishes its step, writes
// its checkpoint and ends, instead of dying with the step half done.
void installStopRequest();
bool stopRequested();
