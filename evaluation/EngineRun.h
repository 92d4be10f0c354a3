#pragma once

#include <string>

// The engine as the evaluation runs it: `process --export none` on one item;
// its enhanced work file is the system's output.
struct EngineSetup {
  std::string executable;
  std::string weights;
};

// Runs the engine on `input` inside `workDir` (left empty afterwards), moves
// its "after.wav" to `output` and returns the run's wall time in seconds.
// Throws std::runtime_error carrying the engine's own words when it fails: the
// code and detail of its "error" event, or what it wrote on standard error
// when it stopped without one (a weights file of another network, say).
double runEngineOn(const EngineSetup& engine, const std::string& input, const std::string& workDir,
                   const std::string& output);
