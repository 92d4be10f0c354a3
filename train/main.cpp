// Trains the enhancement network on mixtures made from a corpus, writing
// checkpoints the engine loads as they are. See train/TrainOptions.h.
#include <torch/csrc/autograd/profiler_legacy.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <exception>
#include <string>
#include <vector>

#include "train/TrainOptions.h"
#include "train/Trainer.h"
#include "train/TrainingProgress.h"
#include "core/loadable/ThreadWaiting.h"
#include "platform/Restart.h"
#include "version/BuildVersion.h"

int main(int argc, char** argv) {
  // The array library's OpenMP runtime read how its threads wait as it
  // loaded, before main; a run whose user chose nothing starts again with the
  // waiting the engine uses too (core/loadable/ThreadWaiting.h).
  if (!threadWaitingChosen()) restartWith(kThreadWaiting, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help") {
    std::fputs(trainUsage().c_str(), args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::fputs(versionLine("quietlark_train").c_str(), stdout);
    return 0;
  }
  try {
    TerminalProgress progress;
    Trainer trainer(parseTrainOptions(args), progress);
    // QUIETLARK_TRAIN_PROFILE=FILE writes a trace of every operation of the run.
    std::unique_ptr<torch::autograd::profiler::RecordProfile> profile;
    if (const char* trace = std::getenv("QUIETLARK_TRAIN_PROFILE")) {
      profile = std::make_unique<torch::autograd::profiler::RecordProfile>(trace);
    }
    trainer.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quietlark_train: %s\n", error.what());
    return 1;
  }
  return 0;
}
