#pragma once

#include <string>

// The page `quietlark --help` prints.
std::string helpText();
