#pragma once

#include <string>
#include <vector>

#include "engine/tool/MediaFacts.h"
#include "engine/tool/ToolRunner.h"

// The encoders a platform's ffmpeg offers for the export, and how a failed
// re-encode is retried there.
struct VideoEncoders {
  std::string h264;
  std::string hevc;
  std::string aac;
  std::string tenBitPixelFormat;
  // Arguments that let a hardware encoder fall back to software on a second
  // attempt; none means a failed re-encode is not retried.
  std::vector<std::string> fallbackArguments;
  // The re-encode's rate. A hardware encoder is given a bit rate, the
  // source's but never below `lowestKbps`. A software encoder with a
  // constant quality (x264's and x265's CRF) is given that instead, held
  // under the source's rate when it is known, so that the result keeps the
  // source's quality without growing past it.
  std::int64_t lowestKbps = 0;
  std::string h264Quality;  // empty: a bit rate
  std::string hevcQuality;
};

extern const VideoEncoders appleVideoEncoders;  // the hardware encoders
extern const VideoEncoders linuxVideoEncoders;  // Debian's software encoders
const VideoEncoders& platformVideoEncoders();   // the table of the build's platform

// Where the export writes: `path`, in the container that the extension
// `container` (".mp4", ".mov" or ".m4v") names. The path's own name plays no
// part, so the file can be written under a temporary one.
struct VideoOutput {
  std::string path;
  std::string container;
};

// Whether the export copies the picture bit for bit: at speed 1, when the
// container takes the input's picture as it is. Otherwise it is re-encoded
// (at speed 1 too: a VP8 or Theora picture goes into no MP4).
bool copiesPicture(const MediaFacts& facts, const std::string& container, double speed);

// Joins the input's first picture stream to the sound of `cleanAudio` in
// `output`: copied when it can be, re-timed and re-encoded otherwise, per `facts`.
// Progress is reported against the re-timed length. Tool failures raise
// EngineError("export_failed", ...).
void exportVideo(const std::string& input, const std::string& cleanAudio, const VideoOutput& output,
                 const MediaFacts& facts, const ProgressCallback& progress, double speed);

// The arguments of one attempt, after the runner's leading and progress ones.
// `fallback` adds the table's fallback arguments (a retry's).
std::vector<std::string> videoExportArguments(const std::string& input,
                                              const std::string& cleanAudio,
                                              const VideoOutput& output, const MediaFacts& facts,
                                              double speed, const VideoEncoders& encoders,
                                              bool fallback);
