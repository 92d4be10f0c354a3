#pragma once

#include <string>

// Reads the model file's header, as the engine will, before the first file
// is cleaned: SetupError, in plain words, when it is not a whole weights
// file (another kind of file, a corrupt header, a file cut short), so that a
// bad model fails once, at once, not after every file's extraction.
void requireReadableModel(const std::string& path);
