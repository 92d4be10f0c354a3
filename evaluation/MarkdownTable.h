#pragma once

#include <string>

#include "evaluation/Evaluation.h"

// The table as markdown: a row per measure, a column per system, and the
// number of items behind each row.
std::string markdownTable(const EvaluationTable& table);

// A titled page: what was scored (`about`), the table, and its notes.
std::string markdownReport(const EvaluationReport& report, const std::string& about);
