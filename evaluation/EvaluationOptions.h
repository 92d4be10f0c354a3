#pragma once

#include <string>
#include <vector>

#include "evaluation/ValidationTable.h"

struct EvaluationOptions {
  std::string corpusDir;
  std::string workDir;     // items and outputs; made when missing
  std::string outputPath;  // the markdown report; "" for standard output only
  std::string engineExecutable;
  std::vector<std::string> weights;  // one engine column each, in the order given
  bool withEngine = true;  // false: the peers alone, whose figures no weights change
  std::string ffmpeg;
  std::string python;       // the evaluation environment's interpreter; "" leaves the Python peers out
  std::string peersRunner;  // evaluation/python/peers.py
  int jobs = 1;            // items run at once by the engine and by afftdn
  TableSettings realVoices{245, 3};       // 35 per condition; itemCount 0 leaves the table out
  TableSettings colouredNoise{90, 3};     // real voices in pink, brown, hum and babble: 30 per SNR; 0 leaves it out
  TableSettings otherGenerators{45, 3};   // real voices in noise of other generators: 15 per SNR; 0 leaves it out
  TableSettings syntheticVoices{240, 3};  // 40 per condition; itemCount 0 leaves the table out
};

inline constexpr const char* evaluationUsage =
    "usage: quietlark_evaluate --corpus DIR --work-dir DIR (--engine PATH --weights FILE... | --no-engine)\n"
    "           [--ffmpeg PATH] [--python PATH] [--items N] [--coloured-items N]\n"
    "           [--other-generator-items N] [--synthetic-items N] [--seconds S] [--jobs N]\n"
    "           [--output FILE]\n"
    "  --weights may be given again: each weights file is a column of its own.\n"
    "  --python: the interpreter of the evaluation environment (scripts/setup-evaluation.sh\n"
    "  makes build/evaluation-venv), which runs DeepFilterNet 3, RNNoise and noisereduce;\n"
    "  without it, or without a peer's package, that peer is left out with a note.\n"
    "  --items: real-voice items (default 245); --coloured-items: real voices in pink, brown,\n"
    "  hum and babble (default 90); --other-generator-items: real voices in brown, pink and\n"
    "  hum of other generators than the corpus's (default 45); --synthetic-items: items of\n"
    "  the table of all validation voices (default 240); 0 leaves a table out; --seconds:\n"
    "  each item's length;\n"
    "  --jobs: items run at once (default 1).\n"
    "  The work directory keeps the items (items/ITEM.wav, their clean voices\n"
    "  items/ITEM.clean.wav), items.csv, systems.csv, each system's outputs in a folder\n"
    "  of its own, each item's scores (scores-*.tsv) and table.md.\n";

// `ffmpeg` is the default of --ffmpeg; peersRunner is left to the caller. Throws std::invalid_argument naming
// the option that is missing, unknown or out of range.
EvaluationOptions parseEvaluationOptions(const std::vector<std::string>& arguments, const std::string& ffmpeg);
