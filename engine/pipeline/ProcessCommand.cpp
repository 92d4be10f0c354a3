#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Media.h"
#include "engine/front/EngineError.h"
#include "engine/front/EventStream.h"
#include "engine/front/Progress.h"
#include "engine/pipeline/Commands.h"
#include "engine/pipeline/EnhancementCore.h"
#include "engine/pipeline/Export.h"
#include "engine/pipeline/InfoEvent.h"
#include "engine/pipeline/WavFile.h"
#include "engine/pipeline/WorkFiles.h"
#include "engine/tool/AudioSteps.h"
#include "engine/tool/Probe.h"

namespace {

// The enhancer's chunks: 1.25 s long, each starting 0.75 of a chunk after the
// one before, so neighbours share a quarter of a chunk for the cross-fade.
constexpr double kChunkSeconds = 1.25;
constexpr double kHopPortion = 0.75;

// The track the enhancer works on and the mix blends with, and its work file.
struct DryTrack {
  std::vector<float> samples;
  std::string path;
};

void emitStage(const std::string& stage) { emitEvent("stage", {{"stage", stage}}); }

// The length the tempo-changed track must have: extracted / speed, ties to even
// (the default rounding mode of nearbyint).
std::int64_t targetSampleCount(std::size_t extracted, double speed) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(extracted) / speed));
}

// The network's STFT needs at least one sample; say so before it is loaded
// (and before the tempo filter, which fails on a track it would empty).
void requireSamples(std::size_t count, const std::string& detail) {
  if (count == 0) throw EngineError("no_audio", detail);
}

DryTrack changeSpeed(const Options& options, const std::string& originalPath, std::int64_t target) {
  emitStage("speed");
  const std::string beforePath = workFilePath(options.workDir, beforeWavName);
  changeTempo(originalPath, beforePath, options.speed);
  std::vector<float> before = readMonoWav(beforePath);
  // atempo lands a few samples off the exact length; pad with silence or cut.
  before.resize(static_cast<std::size_t>(target), 0.0f);
  writeMonoWav(before, beforePath);
  return {std::move(before), beforePath};
}

DryTrack extractDryTrack(const Options& options) {
  emitStage("extract");
  const std::string originalPath = workFilePath(options.workDir, originalWavName);
  extractAudio(options.input, originalPath);
  std::vector<float> extracted = readMonoWav(originalPath);
  requireSamples(extracted.size(), "the audio stream of " + options.input + " holds no samples");
  if (!speedDiffersFromOne(options.speed)) return {std::move(extracted), originalPath};

  const std::int64_t target = targetSampleCount(extracted.size(), options.speed);
  requireSamples(static_cast<std::size_t>(target), "the audio of " + options.input +
                                                       " is shorter than one sample at speed " +
                                                       formatSpeed(options.speed));
  extracted = {};  // only its length is needed from here on
  return changeSpeed(options, originalPath, target);
}

// Cuts the enhanced track to the dry track's length and clamps it to [-1, 1]
// with the IEEE minNum/maxNum pair, which turns a NaN sample into 1.
void clampToRange(std::vector<float>& enhanced, std::size_t length) {
  enhanced.resize(std::min(enhanced.size(), length));
  for (float& sample : enhanced) sample = std::fmax(std::fmin(sample, 1.0f), -1.0f);
}

std::vector<float> enhance(const Options& options, const std::vector<float>& dry) {
  emitStage("load");
  const std::unique_ptr<LoadedEnhancer> enhancer =
      enhancementCore().openEnhancer(options.weights, kChunkSeconds, kHopPortion);
  const std::int64_t total = enhancer->chunkCount(static_cast<std::int64_t>(dry.size()));
  emitEvent("progress", {{"stage", "clean"},
                         {"done", std::int64_t{0}},
                         {"total", total},
                         {"eta", nullptr},
                         {"device", enhancer->device()}});
  CleanProgress progress;
  return enhancer->run(
      dry,
      [&progress](std::int64_t done, std::int64_t chunks) {
        reportCleanProgress(progress, done, chunks);
      },
      [] { return false; });
}

}  // namespace

void runProcess(const Options& options) {
  const MediaFacts facts = probeMedia(options.input);
  const std::string exportKind = effectiveExport(options.exportKind, facts.hasVideo);
  emitInfo(facts, exportKind, options.speed);
  if (exportKind != "none") requireOutputFolder(options);
  std::filesystem::create_directories(options.workDir);

  const DryTrack dry = extractDryTrack(options);
  std::vector<float> cleaned = enhance(options, dry.samples);
  clampToRange(cleaned, dry.samples.size());
  const std::string afterPath = workFilePath(options.workDir, afterWavName);
  writeMonoWav(cleaned, afterPath);

  if (exportKind == "none") {
    emitEvent("done", {{"before", dry.path}, {"after", afterPath}});
    return;
  }
  const std::string output =
      exportResult(Media::mixTracks(dry.samples, cleaned, options.mix), options, exportKind, facts);
  emitEvent("done", {{"output", output}, {"before", dry.path}, {"after", afterPath}});
}
