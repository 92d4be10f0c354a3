#pragma once

#include <functional>
#include <string>
#include <vector>

#include "evaluation/EngineRun.h"
#include "evaluation/PeerRuns.h"

// Told the number of items done so far, for progress messages; never called
// by two threads at once.
using ItemsDone = std::function<void(std::size_t done)>;

// A denoiser under evaluation, by the name the table gives it. `run` writes
// outputs[i] from inputs[i] (48000 Hz mono float WAVs) for every item and
// returns the seconds it spent on each.
struct System {
  std::string name;
  std::function<std::vector<double>(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                    const ItemsDone& itemsDone)>
      run;
};

// ffmpeg's afftdn, started once per item, on `jobs` items at a time.
System afftdnSystem(const std::string& name, const std::string& ffmpeg, const std::string& options, int jobs);

// RNNoise, all items in one node process; its list of files goes to `listPath`.
System rnnoiseSystem(const RnnoiseSetup& setup, const std::string& listPath);

// The engine with one weights file, started once per item as the host starts
// it, each in its own work directory under `workRoot`, on `jobs` items at a
// time (each engine takes the threads OMP_NUM_THREADS gives it).
System engineSystem(const std::string& name, const EngineSetup& engine, const std::string& workRoot, int jobs);
