#pragma once

#include <string>

// The line every program prints for `--version`: its name, the project's
// version and, when it was built from a git checkout, the commit, marked
// "-dirty" when the checkout had changes ("quietlark 0.1.0 (git 1a2b3c4d5e6f)").
// Ends with a newline.
std::string versionLine(const std::string& program);
