#pragma once

#include "core/loadable/LoadableCore.h"

// The enhancement core, loaded on first use from its shared library: beside
// the engine in the build tree, in the private library folder (lib/quietlark)
// of an installed engine. Raises std::runtime_error with the loader's message when the
// library is missing, cannot be loaded, or belongs to another build.
const LoadableCore& enhancementCore();
