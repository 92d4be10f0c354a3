// Scores the engine, ffmpeg's afftdn (default and strong), DeepFilterNet 3,
// RNNoise and noisereduce against the unprocessed input on the fixed
// validation tables of a corpus, real voices first, and prints them as
// markdown (see evaluationUsage for the options).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/protocol/MediaTool.h"
#include "evaluation/Evaluation.h"
#include "evaluation/EvaluationOptions.h"
#include "evaluation/MarkdownTable.h"
#include "version/BuildVersion.h"

namespace {

std::string about(const EvaluationOptions& options) {
  std::string weights;
  for (const std::string& file : options.weights) weights += (weights.empty() ? "" : ", ") + file;
  return "The corpus in " + options.corpusDir + "; " +
         (options.withEngine ? "engine weights " + weights : "the engine left out") + ".";
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

void say(const std::string& line) { std::fprintf(stderr, "quietlark_evaluate: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::fputs(versionLine("quietlark_evaluate").c_str(), stdout);
    return EXIT_SUCCESS;
  }
  EvaluationOptions options;
  try {
    options = parseEvaluationOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), ffmpegPath());
    options.peersRunner = QUIETLARK_PEERS_RUNNER;
  } catch (const std::invalid_argument& error) {
    say(error.what());
    std::fputs(evaluationUsage, stderr);
    return 2;
  }
  try {
    const std::string report = markdownReport(runEvaluation(options, say), about(options));
    std::fputs(report.c_str(), stdout);
    if (!options.outputPath.empty()) {
      writeFile(options.outputPath, report);
      say("table written to " + options.outputPath);
    }
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    say(error.what());
    return EXIT_FAILURE;
  }
}
