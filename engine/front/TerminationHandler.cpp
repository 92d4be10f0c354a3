#include "engine/front/TerminationHandler.h"

#include "engine/protocol/CurrentChild.h"
#include "engine/protocol/PendingOutput.h"
#include "platform/TerminationSignal.h"

namespace {

constexpr int terminatedStatus = 143;  // 128 + SIGTERM, what a shell reports

}  // namespace

void installTerminationHandler() {
  watchTerminationSignal([] {
    currentChild.terminateHeld();
    // The tool may still write to the file it has open; with its name gone
    // nothing of it is left once it has stopped.
    pendingOutput.removeHeld();
    endProcessNow(terminatedStatus);
  });
}
