#pragma once

#include <string>

// Writes the bytes to standard output in as few writes as the system allows,
// without buffering. Returns false when standard output refuses them.
bool writeStandardOutput(const std::string& bytes);

// The same for standard error, which is for people only.
bool writeStandardError(const std::string& bytes);
