/*
 * Builds the ffmpeg arguments for extracting the sound and changing its tempo, and runs them. The
 * argument builders only assemble strings; the two run functions pass the result to runTool with
 * the error code for their step.
 */
#include "engine/tool/AudioSteps.h"

#include "engine/protocol/ErrorCodes.h"
#include "core/chunks/SampleRate.h"
#include "engine/protocol/MediaTool.h"
#include "engine/tool/NumberText.h"
#include "engine/tool/ToolRunner.h"

namespace {

constexpr double smallestAtempoFactor = 0.5;

}  // namespace

std::string atempoChain(double speed) {
  std::vector<double> factors;
  double rest = speed;
  // The options allow nothing below 0.1; the guard keeps a zero or negative
  // speed from halving forever.
  while (rest < smallestAtempoFactor && rest > 0.0) {
    factors.push_back(smallestAtempoFactor);
    // Doubling the rest offsets the 0.5 just added, so the factors still multiply to `speed`. For
    // 0.2 the rest goes 0.2, 0.4, 0.8, giving 0.5, 0.5 and 0.8.
    rest += rest;
  }
  // Added even when no halving was needed, so the chain is never empty: speed 1 gives
  // "atempo=1.000000".
  factors.push_back(rest);
  std::string chain;
  for (double factor : factors) {
    if (!chain.empty()) chain += ",";
    chain += "atempo=" + fixedText(factor, 6);
  }
  return chain;
}

std::vector<std::string> extractArguments(const std::string& input, const std::string& output) {
  return {"-i",   fileArgument(input), "-map", "0:a:0", "-vn",       "-ac",
          "1",    "-ar",               std::to_string(kSampleRate), "-c:a", "pcm_f32le", fileArgument(output)};
}

std::vector<std::string> tempoArguments(const std::string& input, const std::string& output,
                                        double speed) {
  return {"-i",   fileArgument(input), "-filter:a", atempoChain(speed),
          "-c:a", "pcm_f32le",         fileArgument(output)};
}

void extractAudio(const std::string& input, const std::string& output) {
  runTool(extractArguments(input, output), errorCode::extractFailed, nullptr, 0.0);
}

void changeTempo(const std::string& input, const std::string& output, double speed) {
  runTool(tempoArguments(input, output, speed), errorCode::speedFailed, nullptr, 0.0);
}
