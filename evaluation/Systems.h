#pragma once

#include <functional>
#include <string>
#include <vector>

#include "evaluation/EngineRun.h"
#include "evaluation/PeerRuns.h"

// Told the number of items done so far, for progress messages; never called
// by two threads at once.
using ItemsDone = std::function<void(std::size_t done)>;

// What a system's run over every item tells: the seconds it spent on each,
// and the threads each of its runs computed on (0: as many as the engine
// chooses for the machine).
struct SystemRun {
  std::vector<double> seconds;
  int threads = 1;
};

// A denoiser under evaluation, by the name the table gives it. `run` writes
// outputs[i] from inputs[i] (48000 Hz mono float WAVs) for every item.
struct System {
  std::string name;
  std::function<SystemRun(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                          const ItemsDone& itemsDone)>
      run;
};

// ffmpeg's afftdn, started once per item, on `jobs` items at a time.
System afftdnSystem(const std::string& name, const std::string& ffmpeg, const std::string& options, int jobs);

// A peer of the Python runner, all items in one process; its list of files
// goes to `listPath`.
System pythonPeerSystem(const std::string& name, const PythonPeer& peer, const std::string& listPath);

// The engine with one weights file, started once per item as the host starts
// it, each in its own work directory under `workRoot`, on `jobs` items at a
// time (each engine takes the threads OMP_NUM_THREADS gives it, `threads`).
System engineSystem(const std::string& name, const EngineSetup& engine, const std::string& workRoot, int jobs,
                    int threads);
