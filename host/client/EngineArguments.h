#pragma once

#include <string>
#include <vector>

#include "host/client/HostOptions.h"

// The engine's command lines. The file goes in as the value of --input, so a
// name that starts with "-" is never taken for an option. `wholeName` asks
// for a result named after the file's whole name, extension included
// (sharesStem).
std::vector<std::string> processArguments(const HostOptions& options, const std::string& file,
                                          const std::string& workDirectory, const std::string& weights,
                                          bool wholeName = false);
std::vector<std::string> mixArguments(const HostOptions& options, const std::string& file,
                                      const std::string& workDirectory, double speed, bool wholeName = false);

// Whether another file of the batch has the same name but for its extension
// and its result goes to the same folder (a.mp3 and a.m4a): their results
// would then be told apart only by a number, so each carries its file's
// extension instead (a.mp3_quietlark.wav, a.m4a_quietlark.wav).
bool sharesStem(const HostOptions& options, const std::string& file);
