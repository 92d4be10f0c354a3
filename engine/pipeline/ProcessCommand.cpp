#include "engine/front/EngineError.h"
#include "engine/pipeline/Commands.h"

// Scaffolding until the process pipeline lands.
void runProcess(const Options&) { throw EngineError("usage", "process"); }
