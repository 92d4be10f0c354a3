#pragma once

#include <functional>
#include <string>
#include <vector>

#include "evaluation/EvaluationOptions.h"
#include "evaluation/Scoring.h"

struct EvaluationReport {
  EvaluationTable table;
  std::size_t items = 0;
  double audioSeconds = 0;
  std::vector<std::string> notes;  // systems left out, and why
};

// Progress for a person watching: one line at a time.
using Say = std::function<void(const std::string& line)>;

// Writes the table's items into the work directory, runs every system on all
// of them (the engine first, so that weights it cannot load stop the run
// before the others have spent their time), scores each output against its
// clean voice and deletes it. The first failure of a system ends the run.
EvaluationReport runEvaluation(const EvaluationOptions& options, const Say& say);
