/*
 * Brings settings into range and turns them into host options. The two steps are separate:
 * hostOptionsFor copies what it is given, unchecked.
 */
#include "desktop/JobSettings.h"

#include <algorithm>
#include <cmath>

namespace {

// The engine's own bounds ("bad_speed", "bad_mix").
constexpr double slowest = 0.1;
constexpr double fastest = 100.0;

}  // namespace

HostOptions hostOptionsFor(const JobSettings& settings) {
  HostOptions options;
  options.mix = settings.mix;
  options.speed = settings.speed;
  options.exportKind = settings.exportKind;
  options.outputDir = settings.outputDir;
  return options;
}

// A NaN or infinity becomes the default, as clamping cannot order NaN; a finite speed of 250
// becomes 100.
JobSettings withinRange(JobSettings settings) {
  const JobSettings defaults;
  settings.mix = std::isfinite(settings.mix) ? std::clamp(settings.mix, 0.0, 1.0) : defaults.mix;
  settings.speed = std::isfinite(settings.speed) ? std::clamp(settings.speed, slowest, fastest) : defaults.speed;
  if (settings.exportKind != "audio") settings.exportKind = "video";
  if (settings.outputDir && settings.outputDir->empty()) settings.outputDir.reset();
  return settings;
}
