#pragma once

#include <string>

// The absolute path of the running executable, symbolic links resolved, so
// that files installed beside it are found wherever it was started from.
std::string programPath();

// The directory that holds it, links resolved: where the programs' own shared
// libraries and their installed folders are found.
std::string executableDirectory();
