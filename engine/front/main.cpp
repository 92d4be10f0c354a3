#include <exception>
#include <string>
#include <vector>

#include "engine/front/Dispatch.h"
#include "engine/front/ErrorReport.h"
#include "engine/front/EventStream.h"
#include "engine/front/TerminationHandler.h"
#include "engine/pipeline/Commands.h"
#include "engine/platform/TerminationSignal.h"
#include "engine/tool/Probe.h"

namespace {

void runProbe(const Options& options) {
  MediaFacts facts = probeMedia(options.input);
  emitEvent("probe", {{"duration", facts.duration}, {"has_audio", facts.hasAudio}, {"has_video", facts.hasVideo}});
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: every thread started from here on (ours, the array
  // library's pools) inherits the blocked SIGTERM, so only the handler's
  // thread ever receives it.
  blockTerminationSignal();
  installTerminationHandler();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    runEngine(arguments, {runProbe, runProcess, runMix});
    return 0;
  } catch (...) {
    reportError(std::current_exception());
    return 1;
  }
}
