/*
 * Gathers the engine, cache directory and model weights into one DesktopSetup, and lets an
 * exception from any step reach the caller.
 */
#include "desktop/FindSetup.h"

#include <filesystem>

#include "engine/protocol/EngineCommandLine.h"
#include "platform/Environment.h"
#include "host/client/Locations.h"
#include "host/client/ModelCheck.h"
#include "platform/ProgramPath.h"

DesktopSetup findDesktopSetup() {
  const std::string programDirectory = std::filesystem::path(programPath()).parent_path().string();
  DesktopSetup setup;
  setup.engine = engineBeside(programDirectory);
  setup.cacheDirectory = cacheDirectory(environmentValue("XDG_CACHE_HOME"), environmentValue("HOME"));
  setup.weights = chooseWeights(std::nullopt, environmentValue(weightsVariable), shippedModelPlaces(programDirectory));
  // Checked at the start, so that an unreadable model shows up before any file is queued.
  requireReadableModel(setup.weights);
  return setup;
}
