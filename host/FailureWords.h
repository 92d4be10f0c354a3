#pragma once

#include <string>

#include "host/JobProgress.h"
#include "host/JobResult.h"

// The engine's error event in plain words, its code and detail beneath.
// `workDirectory` tells a missing work file from a missing input.
FailureReport describeEngineFailure(const EngineFailure& failure, const std::string& workDirectory);

// An engine that ended without an error event or without finishing; the last
// lines it wrote to standard error go beneath.
FailureReport describeSilentEnd(int status, const std::string& diagnostics);

// A remix of a file that no clean has left work for.
FailureReport describeNothingKept(const std::string& workDirectory);

// Writes "quietlark: FILE: words" and the detail beneath it to standard error.
void reportFailure(const JobResult& result);
