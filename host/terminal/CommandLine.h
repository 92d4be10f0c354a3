#pragma once

#include <string>
#include <vector>

#include "host/client/HostOptions.h"

// The arguments after the program's name → HostOptions, or UsageError.
// "--help" anywhere asks for help; "--" ends the options, so a file whose name
// begins with "-" can still be given.
HostOptions parseCommandLine(const std::vector<std::string>& arguments);
