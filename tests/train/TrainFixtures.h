#pragma once

#include <filesystem>
#include <string>

#include "corpus/unit/TinyCorpus.h"
#include "train/TrainOptions.h"

// A corpus and a network small enough for a training step in a fraction of a
// second, shared by the trainer's suites.
namespace trainfixtures {

// Two talkers per split (sines of other pitches stand in for voices) and
// noise: enough for the sampler's every kind of item.
inline void writeTinyCorpus(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const size_t second = 48000;
  tinycorpus::write(dir, {
      {"a.flac", "speech", "test", "xx", "a", "-", 24000, tinycorpus::sine(3 * second, 220), "train"},
      {"b.flac", "speech", "test", "xx", "b", "-", 24000, tinycorpus::sine(3 * second, 330), "train"},
      {"c.flac", "speech", "test", "xx", "c", "-", 24000, tinycorpus::sine(3 * second, 270), "valid"},
      {"d.flac", "speech", "test", "xx", "d", "-", 24000, tinycorpus::sine(3 * second, 410), "valid"},
      {"n.flac", "noise", "test", "-", "n", "white", 24000, tinycorpus::whiteNoise(3 * second, 1), "train"},
      {"m.flac", "noise", "test", "-", "m", "white", 24000, tinycorpus::whiteNoise(3 * second, 2), "valid"},
  });
}

inline TrainOptions tinyOptions(const std::string& corpus, const std::string& run) {
  TrainOptions o = parseTrainOptions({"--corpus", corpus, "--run", run, "--device", "cpu"});
  NetworkConfig& c = o.network;
  c.liftingChannels = c.denseChannels = c.upChannels = 4;
  c.innerWidth = 4;
  c.convLength = 3;
  c.stepRank = 2;
  o.activeBlocks = 1;
  o.batchSize = 2;
  o.cropSeconds = 0.25;
  o.validateEvery = 0;
  o.steps = 100;
  o.warmupSteps = 2;
  o.checkpointMinutes = 1e9;
  // One thread: the tests run beside others, and a tiny network gains nothing from more.
  o.threads = 1;
  return o;
}

}  // namespace trainfixtures
