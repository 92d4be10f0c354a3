#pragma once

#include <string>

// The absolute path of the running executable, symbolic links resolved, so
// that files installed beside it are found wherever it was started from.
std::string programPath();
