#pragma once

#include <string>
#include <vector>

// The denoisers we compare the engine with. Each writes a 48000 Hz mono
// float WAV of the input's length, lined up with the input sample for sample.

// ffmpeg's afftdn filter; `options` as the filter takes them ("" for its
// defaults, "nr=30:nf=-40:tn=1"). Returns the run's wall time in seconds.
// Throws std::runtime_error with ffmpeg's last words when it fails.
double runAfftdn(const std::string& ffmpeg, const std::string& options, const std::string& input,
                 const std::string& output);

// RNNoise under node: `runnerDir` holds denoise.mjs and rnnoise-sync.mjs, as
// scripts/setup-rnnoise.sh installs them.
struct RnnoiseSetup {
  std::string node;
  std::string runnerDir;
};

// Why RNNoise cannot run here ("" when it can): node or the package missing.
std::string rnnoiseMissing(const RnnoiseSetup& setup);

// One node process for all pairs (its start-up is not RNNoise's cost); the
// list of pairs is written to `listPath`. Returns the seconds RNNoise itself
// spent on each pair. Throws std::runtime_error with the runner's message.
std::vector<double> runRnnoise(const RnnoiseSetup& setup, const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs, const std::string& listPath);
