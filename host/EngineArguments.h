#pragma once

#include <string>
#include <vector>

#include "host/HostOptions.h"

// The engine's command lines. The file goes in as the value of --input, so a
// name that starts with "-" is never taken for an option.
std::vector<std::string> processArguments(const HostOptions& options, const std::string& file,
                                          const std::string& workDirectory, const std::string& weights);
std::vector<std::string> mixArguments(const HostOptions& options, const std::string& file,
                                      const std::string& workDirectory, double speed);
