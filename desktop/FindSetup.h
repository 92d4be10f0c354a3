#pragma once

#include "desktop/DesktopSession.h"

// The engine beside the program, the cache directory and the model, by the
// terminal host's rules. SetupError, in plain words, when one is missing.
DesktopSetup findDesktopSetup();
