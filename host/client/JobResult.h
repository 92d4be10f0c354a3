#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/client/JobProgress.h"

enum class JobEnd { done, failed, stopped, notStarted };

// A failure in words for people: what went wrong, then what the engine said.
struct FailureReport {
  std::string words;
  std::string detail;  // may span lines; empty when there is nothing to add
};

// How one file's run ended.
struct JobResult {
  std::string file;  // as the person named it
  std::string workDirectory;
  JobEnd end = JobEnd::notStarted;
  JobProgress progress;
  std::optional<FailureReport> failure;
  double seconds = 0;  // from starting the engine to its exit
  std::optional<int> interruptedBy;  // a signal that came during the run (the batch ends)
};

// A batch: one result per file, in order, and the signal that stopped it.
struct BatchOutcome {
  std::vector<JobResult> results;
  std::optional<int> interruptedBy;
};
