#include <filesystem>

#include "core/Media.h"
#include "engine/front/EngineError.h"
#include "engine/front/EventStream.h"
#include "engine/pipeline/Commands.h"
#include "engine/pipeline/Export.h"
#include "engine/pipeline/InfoEvent.h"
#include "engine/pipeline/WavFile.h"
#include "engine/pipeline/WorkFiles.h"
#include "engine/tool/Probe.h"

namespace {

bool existsAt(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

// Re-blends the work files of an earlier `process` run at another ratio and
// exports the blend again; the network does not run.
void runMix(const Options& options) {
  const std::string dryPath = dryTrackPath(options.workDir, options.speed);
  const std::string enhancedPath = workFilePath(options.workDir, afterWavName);
  // Checked before the probe: without its work files the command cannot run,
  // whatever the input is.
  if (!existsAt(dryPath) || !existsAt(enhancedPath)) {
    throw EngineError("missing_file", options.workDir);
  }
  const MediaFacts facts = probeMedia(options.input);
  const std::string exportKind = effectiveExport(options.exportKind, facts.hasVideo);
  emitInfo(facts, exportKind, options.speed);
  const std::vector<float> dry = readMonoWav(dryPath);
  const std::vector<float> enhanced = readMonoWav(enhancedPath);
  const std::vector<float> blend = Media::mixTracks(dry, enhanced, options.mix);
  const std::string output = exportResult(blend, options, exportKind, facts);
  emitEvent("done", {{"output", output}, {"before", dryPath}, {"after", enhancedPath}});
}
