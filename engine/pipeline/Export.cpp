/*
 * Names the result of a run and writes it. exportResult announces the stage, picks a free name,
 * and has the blend written to the path an UnfinishedResult gives, directly as a WAV or through a
 * temporary WAV that is joined to the input's picture. Publishing comes last and gives the path
 * that is returned.
 */
#include "engine/pipeline/Export.h"

#include <filesystem>

#include "engine/protocol/ErrorCodes.h"
#include "engine/pipeline/Media.h"
#include "engine/protocol/EngineError.h"
#include "engine/protocol/Events.h"
#include "engine/protocol/Progress.h"
#include "engine/pipeline/ResultFile.h"
#include "engine/protocol/WorkFiles.h"
#include "platform/FileNames.h"
#include "engine/tool/NumberText.h"
#include "engine/tool/ToolText.h"
#include "engine/tool/VideoExport.h"

namespace fs = std::filesystem;

namespace {

const char* const resultSuffix = "_quietlark";

// A video keeps its input's container when it is one ffmpeg writes the
// picture and AAC into as they are; anything else becomes MP4.
std::string videoExtension(const std::string& inputExtension) {
  // Lower-casing makes "CLIP.MOV" match, and the result then ends in ".mov".
  std::string ext = lowerAscii(inputExtension);
  if (ext == ".mov" || ext == ".mp4" || ext == ".m4v") return ext;
  return ".mp4";
}

// Nothing at all there, a dangling link included: the name is free.
bool isFree(const fs::path& candidate) {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // something there and its name is not used.
  return !fs::exists(fs::symlink_status(candidate, ignored));
}

std::string outputDirectory(const Options& options) {
  if (options.outputDir) return *options.outputDir;
  // Made absolute first, because a bare "clip.mov" has an empty parent path; this way it gives the
  // current directory.
  return fs::absolute(options.input).parent_path().string();
}

}  // namespace

void requireOutputFolder(const Options& options) {
  // An empty text means the folder can take the result.
  const std::string problem = outputFolderProblem(outputDirectory(options));
  if (!problem.empty()) throw EngineError(errorCode::exportFailed, problem);
}

std::string effectiveExport(const std::string& exportKind, bool hasVideo) {
  // Only "video" is ever changed; "none" passes through even without a picture.
  if (exportKind == exportWord::video && !hasVideo) return exportWord::audio;
  return exportKind;
}

std::string formatSpeed(double speed) {
  std::string text = generalText(speed, 6);
  // Zeros are cut only after a decimal point: "100" must not shrink to "1", and a zero at the end
  // of an exponent is part of its value. "2.0" loses the zero, then the bare point, and becomes
  // "2".
  if (text.find('.') != std::string::npos && text.find('e') == std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string makeOutputPath(const std::string& input, const std::string& directory,
                           const std::string& exportKind, double speed, bool wholeName) {
  // A leading dot belongs to the name: ".take" has no extension.
  fs::path name = fs::path(input).filename();
  std::string base = wholeName ? name.string() : name.stem().string();
  std::string tag = speedDiffersFromOne(speed) ? "_" + formatSpeed(speed) + "x" : "";
  // "clip.mov" at speed 1.5 gives "clip_quietlark_1.5x.mov", or "clip.mov_quietlark_1.5x.mov" with
  // wholeName; at speed 1 the tag is empty.
  std::string stem = base + resultSuffix + tag;
  std::string extension = exportKind == exportWord::audio ? ".wav" : videoExtension(name.extension().string());
  fs::path candidate = fs::path(directory) / (stem + extension);
  // Numbering starts at 2, since the plain name counts as the first: "clip_quietlark.mov", then
  // "clip_quietlark 2.mov".
  for (int n = 2; !isFree(candidate); ++n) {
    candidate = fs::path(directory) / (stem + " " + std::to_string(n) + extension);
  }
  return candidate.string();
}

std::string exportResult(EventSink& events, const Media::TrackBlocks& blend, const Options& options,
                         const std::string& exportKind, const MediaFacts& facts) {
  StageEvent stage;
  stage.stage = stageName::exporting;
  emitEvent(events, stage);
  const std::string directory = outputDirectory(options);
  // Kept as a function because publish takes it too, so a name can be worked out again once the
  // result is complete.
  auto chooseName = [&] {
    return makeOutputPath(options.input, directory, exportKind, options.speed, options.outputName == outputNameWord::file);
  };
  const std::string intended = chooseName();
  UnfinishedResult result(intended);
  if (exportKind == exportWord::audio) {
    Media::writeStereo(blend, result.path());
    return result.publish(chooseName);
  }
  std::string cleanAudio = workFilePath(options.workDir, cleanStereoWavName);
  Media::writeStereo(blend, cleanAudio);
  // The extension comes from the intended name and is passed separately from the path being
  // written.
  exportVideo(options.input, cleanAudio, {result.path(), fs::path(intended).extension().string()}, facts,
              [&events](double fraction) { reportExportProgress(events, fraction); }, options.speed);
  std::error_code ignored;  // a stale temporary file must not fail a finished export
  fs::remove(cleanAudio, ignored);
  return result.publish(chooseName);
}
