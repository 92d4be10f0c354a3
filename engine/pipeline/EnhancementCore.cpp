#include "engine/pipeline/EnhancementCore.h"

#include <filesystem>
#include <stdexcept>

#include "core/loadable/ThreadWaiting.h"
#include "platform/Environment.h"
#include "platform/ProgramPath.h"
#include "platform/SharedLibrary.h"

namespace {

// The library's file name, as the build made it, and the private folder it is
// installed in, relative to the installed engine's own folder.
const char* const coreLibraryName = QUIETLARK_CORE_LIBRARY;
const char* const installedCoreFolder = QUIETLARK_CORE_INSTALLED_FOLDER;

// Beside the engine in the build tree; in its private folder once installed.
// Both are found from where the engine itself lies, never from the current
// directory or the loader's search path, so no other library of that name can
// stand in for it.
std::string coreLibraryPath() {
  const std::filesystem::path engineFolder = executableDirectory();
  const std::string beside = (engineFolder / coreLibraryName).string();
  const std::string installed = (engineFolder / installedCoreFolder / coreLibraryName).lexically_normal().string();
  std::error_code ignored;
  if (std::filesystem::exists(beside, ignored)) return beside;
  if (std::filesystem::exists(installed, ignored)) return installed;
  throw std::runtime_error("no enhancement core beside the engine (" + beside + ") or in its installed folder (" +
                           installed + "): cannot open shared object file");
}

// Before the core's libraries load, which is when their pool reads it; a
// waiting the user chose stays theirs.
void chooseThreadWaiting() {
  if (!threadWaitingChosen()) setEnvironmentValue(kThreadWaiting.name, kThreadWaiting.value);
}

const LoadableCore& loadCore() {
  chooseThreadWaiting();
  const std::string path = coreLibraryPath();
  const auto* core = static_cast<const LoadableCore*>(loadLibrarySymbol(path, loadableCoreSymbol));
  if (core->version != loadableCoreVersion) {
    throw std::runtime_error(path + ": built for another version of the engine (interface " +
                             std::to_string(core->version) + ", expected " +
                             std::to_string(loadableCoreVersion) + ")");
  }
  return *core;
}

}  // namespace

const LoadableCore& enhancementCore() {
  static const LoadableCore& core = loadCore();
  return core;
}
