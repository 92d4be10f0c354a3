#include "engine/front/TerminationHandler.h"

#include <chrono>

#include "engine/protocol/EngineCommandLine.h"
#include "engine/tool/CurrentChild.h"
#include "engine/tool/PendingOutput.h"
#include "platform/TerminationSignal.h"

void installTerminationHandler() {
  watchTerminationSignal([] {
    currentChild.terminateHeld();
    // ffmpeg does not stop at once: one asked while it is still starting
    // opens its output afterwards and writes a header and trailer there, so
    // a name removed before it has exited came back as an unfinished
    // result. A moment's wait lets it stop first; one that does not stop in
    // time still loses the name it has by then.
    currentChild.awaitHeldExit(std::chrono::milliseconds(2000));
    pendingOutput.removeHeld();
    endProcessNow(exitStatus::terminated);  // 128 + SIGTERM, what a shell reports
  });
}
