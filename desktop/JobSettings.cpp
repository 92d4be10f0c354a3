/*
 * Brings job settings into range and copies them into the options from which the engine's command
 * lines are built.
 */
#include "engine/protocol/EngineCommandLine.h"
#include "desktop/JobSettings.h"

#include <algorithm>
#include <cmath>

HostOptions hostOptionsFor(const JobSettings& settings) {
  HostOptions options;
  options.mix = settings.mix;
  options.speed = settings.speed;
  options.exportKind = settings.exportKind;
  options.outputDir = settings.outputDir;
  return options;
}

JobSettings withinRange(JobSettings settings) {
  const JobSettings defaults;
  // std::clamp would let NaN through, so finiteness is tested first; infinity therefore gives the
  // default and not the maximum.
  settings.mix = std::isfinite(settings.mix) ? std::clamp(settings.mix, minimumMix, maximumMix) : defaults.mix;
  settings.speed = std::isfinite(settings.speed) ? std::clamp(settings.speed, minimumSpeed, maximumSpeed) : defaults.speed;
  if (settings.exportKind != exportWord::audio) settings.exportKind = exportWord::video;
  // An empty folder counts as absent, which means next to the input.
  if (settings.outputDir && settings.outputDir->empty()) settings.outputDir.reset();
  return settings;
}
