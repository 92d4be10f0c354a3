#include "engine/front/TerminationHandler.h"

#include "engine/front/CurrentChild.h"
#include "engine/platform/TerminationSignal.h"

namespace {

constexpr int terminatedStatus = 143;  // 128 + SIGTERM, what a shell reports

}  // namespace

void installTerminationHandler() {
  watchTerminationSignal([] {
    currentChild.terminateHeld();
    endProcessNow(terminatedStatus);
  });
}
