#include "platform/SharedLibrary.h"

// The dynamic loader through dlopen and dlsym, which macOS has too (its
// libraries end in .dylib).

#include <dlfcn.h>

#include <stdexcept>

namespace {

std::string loaderMessage() {
  // dlerror clears its message when called, so one call has to serve both the test and the result.
  const char* message = dlerror();
  return message != nullptr ? message : "unknown loader failure";
}

}  // namespace

const void* loadLibrarySymbol(const std::string& path, const std::string& symbol) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(loaderMessage());
  void* address = dlsym(library, symbol.c_str());
  if (address == nullptr) throw std::runtime_error(loaderMessage());
  return address;
}
