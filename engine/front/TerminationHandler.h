#pragma once

// From now on SIGTERM asks the running tool, if any, to terminate and ends
// the engine with status 143, writing nothing. SIGTERM must already be
// blocked (blockTerminationSignal, first thing in main).
void installTerminationHandler();
