#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "engine/pipeline/Media.h"
#include "engine/protocol/ErrorCodes.h"
#include "engine/protocol/EngineError.h"
#include "engine/protocol/Events.h"
#include "engine/pipeline/Commands.h"
#include "engine/pipeline/Export.h"
#include "engine/pipeline/InfoEvent.h"
#include "engine/pipeline/WavFile.h"
#include "engine/protocol/WorkFiles.h"
#include "engine/tool/NumberText.h"
#include "engine/tool/Probe.h"

namespace {

bool existsAt(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// `process` leaves the dry and the enhanced track equally long, and a
// tempo-changed dry track exactly extracted / speed long (rounded): lengths
// further apart than rounding explains mean tracks of different speeds.
constexpr std::int64_t roundingSamples = 2;

bool lengthsAgree(std::size_t a, std::int64_t b) {
  return std::llabs(static_cast<std::int64_t>(a) - b) <= roundingSamples;
}

// Refuses work files that this speed does not fit, before anything is
// written: their blend would put sound of one speed to a picture of another.
void requireSameSpeed(const Options& options, std::size_t dryLength, std::size_t enhancedLength) {
  const std::string originalPath = workFilePath(options.workDir, originalWavName);
  // The extracted length, when the tempo-changed track has one to be checked
  // against.
  std::size_t extracted = dryLength;
  auto expected = static_cast<std::int64_t>(dryLength);
  if (speedDiffersFromOne(options.speed) && existsAt(originalPath)) {
    extracted = MonoWavReader(originalPath).sampleCount();
    expected = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(extracted) / options.speed));
  }
  if (lengthsAgree(dryLength, expected) && lengthsAgree(enhancedLength, static_cast<std::int64_t>(dryLength))) {
    return;
  }
  const double madeAt = static_cast<double>(extracted) / static_cast<double>(std::max<std::size_t>(enhancedLength, 1));
  throw EngineError(errorCode::badSpeed, "the work files in " + options.workDir + " were made at a speed of about " +
                                     generalText(madeAt, 3) + ", not " + generalText(options.speed, 6) +
                                     ": mix them at the speed they were processed with");
}

}  // namespace

// Re-blends the work files of an earlier `process` run at another ratio and
// exports the blend again; the network does not run.
void runMix(const Options& options, EventSink& events) {
  const std::string dryPath = dryTrackPath(options.workDir, options.speed);
  const std::string enhancedPath = workFilePath(options.workDir, afterWavName);
  // Checked before the probe: without its work files the command cannot run,
  // whatever the input is.
  if (!existsAt(dryPath) || !existsAt(enhancedPath)) {
    throw EngineError(errorCode::missingFile, options.workDir);
  }
  const MediaFacts facts = probeMedia(options.input);
  const std::string exportKind = effectiveExport(options.exportKind, facts.hasVideo);
  emitInfo(events, facts, exportKind, options.speed);
  requireOutputFolder(options);
  const MonoWavReader dry(dryPath);
  const MonoWavReader enhanced(enhancedPath);
  requireSameSpeed(options, dry.sampleCount(), enhanced.sampleCount());
  // Blended a block at a time as the export writes it.
  const std::string output =
      exportResult(events, Media::mixedTrack(dry.blocks(), enhanced.blocks(), options.mix), options, exportKind, facts);
  DoneEvent done;
  done.output = output;
  done.before = dryPath;
  done.after = enhancedPath;
  emitEvent(events, done);
}
