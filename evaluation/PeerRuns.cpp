#include "evaluation/PeerRuns.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/protocol/MediaTool.h"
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

// The runner's exit status for a peer whose package is missing.
constexpr int peerMissingStatus = 3;

void writePairList(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                   const std::string& listPath) {
  std::ofstream list(listPath);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The list is one tab-separated pair a line: a path with either would pair the wrong files.
    if ((inputs[i] + outputs[i]).find_first_of("\t\n") != std::string::npos) {
      throw std::runtime_error("the peers cannot take a path with a tab or a line break: " + inputs[i]);
    }
    list << inputs[i] << '\t' << outputs[i] << '\n';
  }
  if (!list.flush()) throw std::runtime_error("cannot write " + listPath);
}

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

std::string pythonPeerMissing(const PythonPeer& peer) {
  if (access(peer.python.c_str(), X_OK) != 0) return "no Python interpreter at " + peer.python;
  if (!std::filesystem::exists(peer.runner)) return "no peers runner at " + peer.runner;
  const ChildRun check = runToCompletion(peer.python, {peer.runner, "--check", peer.peer});
  if (check.status == 0) return "";
  const std::string why = lastLine(check.status == peerMissingStatus ? check.output : check.error);
  return why.empty() ? peer.runner + " --check " + peer.peer + " failed (exit status " + std::to_string(check.status) + ")"
                     : why;
}

PeerRun runPythonPeer(const PythonPeer& peer, const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs, const std::string& listPath) {
  writePairList(inputs, outputs, listPath);
  const ChildRun run = runToCompletion(peer.python, {peer.runner, peer.peer, listPath});
  if (run.status != 0) throw std::runtime_error(peer.peer + " failed: " + lastLine(run.error));
  PeerRun result;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto report = nlohmann::json::parse(line, nullptr, false);
    if (!report.is_object()) continue;
    if (report.contains("seconds")) result.seconds.push_back(report["seconds"].get<double>());
    if (report.contains("threads")) result.threads = report["threads"].get<int>();
  }
  if (result.seconds.size() != inputs.size()) {
    throw std::runtime_error(peer.peer + " reported " + std::to_string(result.seconds.size()) + " of " +
                             std::to_string(inputs.size()) + " files");
  }
  return result;
}
