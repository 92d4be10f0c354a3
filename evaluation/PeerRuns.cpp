#include "evaluation/PeerRuns.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/tool/FileArgument.h"
#include "evaluation/ChildRun.h"

namespace {

// afftdn's output lags its input by half its 50 ms window at 48 kHz (found by
// cross-correlating its output with its input on speech, ffmpeg 5.1). The
// input is followed by that much silence and the lag cut off the start, so the
// output lines up with the input and keeps its end.
constexpr int afftdnLagSamples = 1200;

std::string afftdnFilter(const std::string& options) {
  const std::string lag = std::to_string(afftdnLagSamples);
  return "apad=pad_len=" + lag + ",afftdn" + (options.empty() ? "" : "=" + options) +
         ",atrim=start_sample=" + lag;
}

const char* const rnnoiseRunner = "denoise.mjs";
const char* const rnnoiseModule = "rnnoise-sync.mjs";

}  // namespace

double runAfftdn(const std::string& ffmpeg, const std::string& options, const std::string& input,
                 const std::string& output) {
  const ChildRun run = runToCompletion(
      ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", fileArgument(input), "-af",
               afftdnFilter(options), "-c:a", "pcm_f32le", "-f", "wav", fileArgument(output)});
  if (run.status != 0) {
    throw std::runtime_error("ffmpeg afftdn failed on " + input + " (exit status " + std::to_string(run.status) +
                             "): " + lastLine(run.error));
  }
  return run.seconds;
}

std::string rnnoiseMissing(const RnnoiseSetup& setup) {
  namespace fs = std::filesystem;
  if (access(setup.node.c_str(), X_OK) != 0) return "node not found at " + setup.node;
  for (const char* file : {rnnoiseRunner, rnnoiseModule}) {
    if (!fs::exists(fs::path(setup.runnerDir) / file)) {
      return std::string(file) + " not found in " + setup.runnerDir + " (scripts/setup-rnnoise.sh installs it)";
    }
  }
  return "";
}

std::vector<double> runRnnoise(const RnnoiseSetup& setup, const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs, const std::string& listPath) {
  namespace fs = std::filesystem;
  {
    std::ofstream list(listPath);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The list is one tab-separated pair a line: a path with either would pair the wrong files.
      if ((inputs[i] + outputs[i]).find_first_of("\t\n") != std::string::npos) {
        throw std::runtime_error("RNNoise cannot take a path with a tab or a line break: " + inputs[i]);
      }
      list << inputs[i] << '\t' << outputs[i] << '\n';
    }
    if (!list.flush()) throw std::runtime_error("cannot write " + listPath);
  }
  const ChildRun run = runToCompletion(
      setup.node, {(fs::path(setup.runnerDir) / rnnoiseRunner).string(),
                   (fs::path(setup.runnerDir) / rnnoiseModule).string(), listPath});
  if (run.status != 0) throw std::runtime_error("RNNoise failed: " + lastLine(run.error));
  std::vector<double> seconds;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto report = nlohmann::json::parse(line, nullptr, false);
    if (report.is_object() && report.contains("seconds")) seconds.push_back(report["seconds"].get<double>());
  }
  if (seconds.size() != inputs.size()) {
    throw std::runtime_error("RNNoise reported " + std::to_string(seconds.size()) + " of " +
                             std::to_string(inputs.size()) + " files");
  }
  return seconds;
}
