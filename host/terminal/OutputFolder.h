#pragma once

#include <string>

// SetupError, in plain words, when --output-dir names a folder that cannot
// take the results: missing, not a folder, or read-only.
void requireOutputFolder(const std::string& folder);
