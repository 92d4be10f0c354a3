#pragma once

#include <string>

// Loads the shared library at `path`, binding all its symbols now, and
// returns the address of `symbol` in it. The library stays loaded until the
// process ends: objects and exceptions made by its code may outlive any one
// use of it. Raises std::runtime_error with the loader's message when the
// library cannot be loaded or lacks the symbol.
const void* loadLibrarySymbol(const std::string& path, const std::string& symbol);
