#pragma once

#include "core/loadable/LoadableCore.h"

// The enhancement core, loaded on first use from its shared library beside
// the engine. Raises std::runtime_error with the loader's message when the
// library is missing, cannot be loaded, or belongs to another build.
const LoadableCore& enhancementCore();
