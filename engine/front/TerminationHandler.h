#pragma once

// From now on SIGTERM asks the running tool, if any, to terminate, removes an
// unfinished result, and ends the engine with status 143, writing nothing.
// The first thing main does: every thread started afterwards leaves the
// signal to the handler's thread.
void installTerminationHandler();
