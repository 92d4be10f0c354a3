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

// A peer of evaluation/python/peers.py, run by the evaluation environment's
// interpreter (scripts/setup-evaluation.sh makes it).
struct PythonPeer {
  std::string python;  // the interpreter
  std::string runner;  // peers.py
  std::string peer;    // its name for the runner: "deepfilternet3", "rnnoise", "noisereduce"
};

// Why the peer cannot run here ("" when it can): no interpreter, no runner,
// or its package missing, in the runner's words.
std::string pythonPeerMissing(const PythonPeer& peer);

// What one run of a peer over every file reports.
struct PeerRun {
  std::vector<double> seconds;  // spent by the peer itself on each pair
  int threads = 1;              // the threads it computes on
};

// One process for all pairs (its start-up and the model's load are not the
// peer's cost); the list of pairs is written to `listPath`. Throws
// std::runtime_error with the runner's message.
PeerRun runPythonPeer(const PythonPeer& peer, const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs, const std::string& listPath);
