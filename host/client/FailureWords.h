#pragma once

#include <optional>
#include <string>

#include "host/client/JobProgress.h"
#include "host/client/JobResult.h"

// The engine's error event in plain words, its code and detail beneath.
// `workDirectory` tells a missing work file from a missing input.
// `input`, when given, tells a text file from a broken recording.
FailureReport describeEngineFailure(const EngineFailure& failure, const std::string& workDirectory,
                                    const std::string& input = "");

// What the host sees in an input before running the engine on it: a folder
// or an empty file. None when the engine is to judge it.
std::optional<FailureReport> describeUnusableInput(const std::string& input);

// An engine that ended without an error event or without finishing; the last
// lines it wrote to standard error go beneath.
FailureReport describeSilentEnd(int status, const std::string& diagnostics);

// A remix of a file that no clean has left work for.
FailureReport describeNothingKept(const std::string& workDirectory);
