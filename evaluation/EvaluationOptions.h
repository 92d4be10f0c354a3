#pragma once

#include <string>
#include <vector>

#include "evaluation/EngineRun.h"
#include "evaluation/PeerRuns.h"
#include "evaluation/ValidationTable.h"

struct EvaluationOptions {
  std::string corpusDir;
  std::string workDir;     // items and outputs; made when missing
  std::string outputPath;  // the markdown report; "" for standard output only
  EngineSetup engine;
  bool withEngine = true;  // false: the peers alone, whose figures no weights change
  std::string ffmpeg;
  RnnoiseSetup rnnoise;    // runnerDir "" leaves RNNoise out
  TableSettings table;
};

inline constexpr const char* evaluationUsage =
    "usage: quietlark_evaluate --corpus DIR --work-dir DIR (--engine PATH --weights FILE | --no-engine)\n"
    "           [--ffmpeg PATH] [--node PATH] [--rnnoise DIR] [--items N] [--seconds S] [--output FILE]\n";

// `ffmpeg` is the default of --ffmpeg. Throws std::invalid_argument naming
// the option that is missing, unknown or out of range.
EvaluationOptions parseEvaluationOptions(const std::vector<std::string>& arguments, const std::string& ffmpeg);
