#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/chunks/ChunkedRun.h"
#include "engine/protocol/ErrorCodes.h"
#include "engine/pipeline/Media.h"
#include "engine/protocol/EngineError.h"
#include "engine/protocol/Events.h"
#include "engine/protocol/Progress.h"
#include "engine/pipeline/Commands.h"
#include "engine/pipeline/EnhancementCore.h"
#include "engine/pipeline/Export.h"
#include "engine/pipeline/InfoEvent.h"
#include "engine/pipeline/WavFile.h"
#include "engine/protocol/WorkFiles.h"
#include "engine/tool/AudioSteps.h"
#include "engine/tool/Probe.h"

namespace {

void emitStage(EventSink& events, const char* stage) {
  StageEvent event;
  event.stage = stage;
  emitEvent(events, event);
}

void emitDone(EventSink& events, std::optional<std::string> output, const std::string& dryPath,
              const std::string& afterPath) {
  DoneEvent done;
  done.output = std::move(output);
  done.before = dryPath;
  done.after = afterPath;
  emitEvent(events, done);
}

// The length the tempo-changed track must have: extracted / speed, ties to even
// (the default rounding mode of nearbyint).
std::int64_t targetSampleCount(std::size_t extracted, double speed) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(extracted) / speed));
}

// The network's STFT needs at least one sample; say so before it is loaded
// (and before the tempo filter, which fails on a track it would empty).
void requireSamples(std::size_t count, const std::string& detail) {
  if (count == 0) throw EngineError(errorCode::noAudio, detail);
}

// atempo lands a few samples off the exact length: the file is rewritten
// padded with silence or cut, a block at a time.
void fitToLength(const std::string& path, std::size_t target) {
  const MonoWavReader tempo(path);
  MonoWavWriter fitted(path);
  std::vector<float> block(std::min(target, workFileBlockSamples));
  for (std::size_t offset = 0; offset < target; offset += block.size()) {
    const std::size_t count = std::min(target - offset, block.size());
    const std::size_t held = offset < tempo.sampleCount() ? std::min(count, tempo.sampleCount() - offset) : 0;
    tempo.read(offset, held, block.data());
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(held), block.begin() + static_cast<std::ptrdiff_t>(count),
              0.0f);
    fitted.write(block.data(), count);
  }
  fitted.finish();
}

std::string changeSpeed(const Options& options, EventSink& events, const std::string& originalPath,
                        std::int64_t target) {
  emitStage(events, stageName::speed);
  const std::string beforePath = workFilePath(options.workDir, beforeWavName);
  changeTempo(originalPath, beforePath, options.speed);
  fitToLength(beforePath, static_cast<std::size_t>(target));
  return beforePath;
}

// Makes the dry track's work file (the track the enhancer works on and the
// mix blends with) and returns its path.
std::string extractDryTrack(const Options& options, EventSink& events) {
  emitStage(events, stageName::extract);
  const std::string originalPath = workFilePath(options.workDir, originalWavName);
  extractAudio(options.input, originalPath);
  const std::size_t extracted = MonoWavReader(originalPath).sampleCount();
  requireSamples(extracted, "the audio stream of " + options.input + " holds no samples");
  if (!speedDiffersFromOne(options.speed)) return originalPath;

  const std::int64_t target = targetSampleCount(extracted, options.speed);
  requireSamples(static_cast<std::size_t>(target), "the audio of " + options.input +
                                                       " is shorter than one sample at speed " +
                                                       formatSpeed(options.speed));
  return changeSpeed(options, events, originalPath, target);
}

// Clamps the enhanced samples to [-1, 1] with the IEEE minNum/maxNum pair,
// which turns a NaN sample into 1, and appends them to the work file.
void writeClamped(MonoWavWriter& file, const float* samples, std::size_t count, std::vector<float>& scratch) {
  scratch.resize(count);
  for (std::size_t i = 0; i < count; ++i) scratch[i] = std::fmax(std::fmin(samples[i], 1.0f), -1.0f);
  file.write(scratch.data(), count);
}

// Enhances the dry track chunk by chunk into "after.wav", which receives each
// part of the enhanced track as soon as the cross-fade has finished it: as
// many samples as the dry track has.
void enhance(const Options& options, EventSink& events, const MonoWavReader& dry, const std::string& afterPath) {
  emitStage(events, stageName::load);
  const std::unique_ptr<LoadedEnhancer> enhancer =
      enhancementCore().openEnhancer(options.weights, kEngineChunkSeconds, kEngineHopPortion);
  const auto length = static_cast<std::int64_t>(dry.sampleCount());
  const std::int64_t total = enhancer->chunkCount(length);
  emitEvent(events, cleanStarted(total, enhancer->device()));
  CleanProgress progress;
  MonoWavWriter after(afterPath);
  std::vector<float> chunk;
  std::vector<float> clamped;
  enhancer->runStream(
      length,
      [&](std::int64_t start, std::size_t count) {
        chunk.resize(count);
        dry.read(static_cast<std::size_t>(start), count, chunk.data());
        return static_cast<const float*>(chunk.data());
      },
      [&](const float* samples, std::size_t count) { writeClamped(after, samples, count, clamped); },
      [&](std::int64_t done, std::int64_t chunks) { reportCleanProgress(events, progress, done, chunks); },
      [] { return false; });
  after.finish();
}

}  // namespace

void runProcess(const Options& options, EventSink& events) {
  const MediaFacts facts = probeMedia(options.input);
  const std::string exportKind = effectiveExport(options.exportKind, facts.hasVideo);
  emitInfo(events, facts, exportKind, options.speed);
  if (exportKind != exportWord::none) requireOutputFolder(options);
  std::filesystem::create_directories(options.workDir);

  const std::string dryPath = extractDryTrack(options, events);
  const MonoWavReader dry(dryPath);
  const std::string afterPath = workFilePath(options.workDir, afterWavName);
  enhance(options, events, dry, afterPath);

  if (exportKind == exportWord::none) {
    emitDone(events, std::nullopt, dryPath, afterPath);
    return;
  }
  const MonoWavReader cleaned(afterPath);
  const std::string output =
      exportResult(events, Media::mixedTrack(dry.blocks(), cleaned.blocks(), options.mix), options, exportKind, facts);
  emitDone(events, output, dryPath, afterPath);
}
