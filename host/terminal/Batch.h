#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/client/JobResult.h"

// Runs `runFile` for each file in order. An interrupt ends the batch: the
// file under way ends stopped, and the files after it are not started.
BatchOutcome runEachFile(const std::vector<std::string>& files,
                         const std::function<JobResult(const std::string& file)>& runFile);

// 128 + the signal when interrupted (130 for Ctrl-C), else 1 when any file
// failed, else 0.
int exitStatusOf(const BatchOutcome& outcome);
