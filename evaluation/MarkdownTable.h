#pragma once

#include <string>

#include "evaluation/Evaluation.h"

// The table as markdown: a row per measure, a column per system, and the
// number of items behind each row.
std::string markdownTable(const EvaluationTable& table);

// A titled page: what was scored (`about`), then each table under its own
// heading with what its items are and its notes, then the report's notes.
std::string markdownReport(const EvaluationReport& report, const std::string& about);
