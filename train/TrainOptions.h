#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/network/Architecture.h"
#include "corpus/MixtureSampler.h"
#include "train/Losses.h"
#include "train/TrainingDevice.h"

// Everything a training run is told on its command line.
struct TrainOptions {
  std::string corpus;      // corpus directory (manifest.tsv)
  std::string run;         // the run's directory: checkpoint, log
  bool resume = false;     // go on from the run's checkpoint
  std::string init;        // weights file to start from instead of generated ones
  bool passThroughStart = false;  // start from weights that return the input (PassThroughStart.h)
  bool levelPath = false;         // carry the magnitude at its own level and hold that path (PassThroughStart.h)
  NetworkConfig network;   // sizes of a new network
  int activeBlocks = 30;   // time-frequency blocks computed and trained
  double grownNormShare = 0;  // blocks added on resuming: their stage norms' share of the copied block's
  int64_t batchSize = 4;
  double cropSeconds = 1.0;
  double snrMinDb = -5, snrMaxDb = 20;  // the mixtures' speech-to-noise ratios
  double cleanShare = 0.1;              // the share of items without noise
  // Of the noisy items, those whose noise is other talkers; the sampler's own
  // share unless told, so runs without the flag draw the items they always did.
  double babbleShare = SamplerSettings{}.babbleShare;
  // Of the babbles, those whose talkers are real recordings alone.
  double realBabbleShare = SamplerSettings{}.realBabbleShare;
  // Of the items whose noise is from files, those from recorded kinds (unset: kinds alike).
  std::optional<double> recordedNoiseShare;
  // Items whose voice is a real recording, drawn from those alone; the model
  // is for real voices, and synthetic ones stay a minority beside them.
  double realVoiceShare = 0.5;
  // Items whose noise is limited to their voice's band, so a band-limited
  // target never teaches the network to take a high band away.
  double voiceBandNoiseShare = 1;
  // Items heard in a simulated room, their target the direct sound and early reflections.
  double roomShare = 0.3;
  // Variety from few real voices, and inputs spoilt as recordings are: items
  // sped up or slowed down (pitch and formants with them), through a drawn
  // microphone colour, with a clipped input, and with an input through a
  // lossy codec run by `ffmpeg`.
  double speedShare = 0.5;
  // Items whose voice speaks on as read speech does, the talker's files
  // strung together to fill the crop.
  double continuousShare = 0;
  double colourShare = 0.3;
  double noiseColourShare = 0;  // items whose noise alone gets another spectrum
  double clipShare = 0.05;
  double codecShare = 0.1;
  std::string ffmpeg = SamplerSettings{}.ffmpeg;
  int64_t steps = 100000;      // the schedule's length
  double stopAfterMinutes = 0;  // 0: run until `steps`
  double learningRate = 5e-4, finalLearningRate = 5e-5;
  int64_t warmupSteps = 200;
  double weightDecay = 0.01;
  double clipNorm = 5.0;
  LossWeights losses;
  uint64_t seed = 1;
  int threads = 0;        // compute threads; 0: as the engine chooses
  // "cpu" or "cuda"; empty, as when --device is absent: the GPU when there is
  // one (TrainingDevice.h), which parsing resolves.
  std::string device;
  std::optional<FusedOps> fusedOps;  // unset: the device's (fusedOpsFor)
  // bfloat16 for the convolutions and products on a GPU; the scan and the
  // losses stay in float32.
  bool mixedPrecision = false;
  // Each block's arrays computed again in the backward pass instead of kept:
  // less than half the memory (4.2 GB a step against 9.5 for the 8-block
  // network), for a fifth more time a step.
  bool recomputeBlocks = false;
  int loaderThreads = 2;
  double checkpointMinutes = 10;
  int64_t validateEvery = 500;  // steps; 0: never
  int validationItems = 16;
  double validationSeconds = 2.5;
  int64_t logEvery = 1;
};

// Throws std::invalid_argument with a message naming the flag.
TrainOptions parseTrainOptions(const std::vector<std::string>& args);

std::string trainUsage();

// The mixtures a run trains on, as its options ask for them.
SamplerSettings trainingSamplerSettings(const TrainOptions& options);
