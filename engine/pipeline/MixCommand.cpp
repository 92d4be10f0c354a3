#include "engine/front/EngineError.h"
#include "engine/pipeline/Commands.h"

// Scaffolding until the mix pipeline lands.
void runMix(const Options&) { throw EngineError("usage", "mix"); }
