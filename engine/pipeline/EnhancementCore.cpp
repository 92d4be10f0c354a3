#include "engine/pipeline/EnhancementCore.h"

#include <stdexcept>

#include "core/kernels/ThreadWaiting.h"
#include "platform/Environment.h"
#include "platform/SharedLibrary.h"

namespace {

// The library's file name, as the build made it.
const char* const coreLibraryName = QUIETLARK_CORE_LIBRARY;

// Before the core's libraries load, which is when their pool reads it; a
// waiting the user chose stays theirs.
void chooseThreadWaiting() {
  if (!threadWaitingChosen()) setEnvironmentValue(kThreadWaiting.name, kThreadWaiting.value);
}

const LoadableCore& loadCore() {
  chooseThreadWaiting();
  const std::string path = executableDirectory() + "/" + coreLibraryName;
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
