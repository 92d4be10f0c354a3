#pragma once

#include <string>

#include "host/client/JobProgress.h"

// The words people see for each stage of the engine.
std::string stageLabel(const std::string& stage);

// "42%" for a stage with a known share, "" otherwise.
std::string percentText(const StageProgress& stage);
