#include <exception>
#include <string>
#include <vector>

#include "engine/front/Dispatch.h"
#include "engine/front/ErrorReport.h"
#include "engine/protocol/EngineCommandLine.h"
#include "engine/protocol/EventStream.h"
#include "engine/protocol/Events.h"
#include "engine/front/TerminationHandler.h"
#include "engine/pipeline/Commands.h"
#include "platform/TerminationSignal.h"
#include "engine/tool/Probe.h"
#include "platform/StandardStreams.h"
#include "version/BuildVersion.h"

namespace {

#ifdef __ELF__
// The dynamic loader calls this as soon as it has mapped the engine's
// libraries, before it initialises any of them (the C++ library's locales and
// streams, the audio file library and its codecs): from here on a SIGTERM
// waits, blocked, for the handler's thread instead of ending the engine by its
// default action. On a busy machine this halves the time after exec in which
// it still could.
void blockTerminationBeforeLibraries(int, char**, char**) { blockTerminationSignal(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const earlyBlock)(int, char**, char**) =
    blockTerminationBeforeLibraries;
#endif

void runProbe(const Options& options, EventSink& events) {
  const MediaFacts facts = probeMedia(options.input);
  ProbeEvent probe;
  probe.duration = facts.duration;
  probe.hasAudio = facts.hasAudio;
  probe.hasVideo = facts.hasVideo;
  emitEvent(events, probe);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: every thread started from here on (ours, and the pools of
  // the enhancement core, which `process` loads later) inherits the blocked
  // SIGTERM, so only the handler's thread ever receives it. Nothing linked
  // into the engine starts a thread before main.
  installTerminationHandler();
  ignoreBrokenPipes();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // For a person or a bug report, not a host: one plain line and no event.
  if (arguments == std::vector<std::string>{"--version"}) {
    return writeStandardOutput(versionLine("quietlark_engine")) ? 0 : 1;
  }
  StandardOutputEvents events;
  auto withEvents = [&events](void (*command)(const Options&, EventSink&)) {
    return [&events, command](const Options& options) { command(options, events); };
  };
  try {
    runEngine(arguments, {withEvents(runProbe), withEvents(runProcess), withEvents(runMix)});
    return exitStatus::success;
  } catch (...) {
    reportError(events, std::current_exception());
    return exitStatus::failure;
  }
}
