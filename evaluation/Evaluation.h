#pragma once

#include <functional>
#include <string>
#include <vector>

#include "evaluation/EvaluationOptions.h"
#include "evaluation/Scoring.h"

// One table of the report and what it was made of.
struct SectionReport {
  std::string title;
  std::string about;  // what its items are, a sentence or two
  EvaluationTable table;
  std::size_t items = 0;
  double audioSeconds = 0;
};

struct EvaluationReport {
  std::vector<SectionReport> sections;  // the real voices first
  std::vector<std::string> notes;       // systems or sections left out, and why
};

// Progress for a person watching: one line at a time.
using Say = std::function<void(const std::string& line)>;

// Writes the items of every table into the work directory (items/ITEM.wav and
// its clean voice items/ITEM.clean.wav) with items.csv, which says what each
// is; runs every system on all of them (the engines first, so that weights one
// cannot load stop the run before the others have spent their time), keeping
// each system's outputs in a folder of its own, listed with its threads and
// times in systems.csv; scores each output against its clean voice; each
// item's scores go to scores-real-voices.tsv, scores-coloured-noise.tsv,
// scores-other-generators.tsv and scores-all-voices.tsv in the work directory.
// A real-voice table is left out, with a note, when the corpus has no real
// validation voice or none of the noises it mixes in; so is a Python peer that
// cannot run here. The first failure of a system ends the run.
EvaluationReport runEvaluation(const EvaluationOptions& options, const Say& say);
