#include "engine/tool/VideoExport.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>

#include "engine/protocol/ErrorCodes.h"
#include "engine/tool/AudioSteps.h"
#include "engine/protocol/MediaTool.h"
#include "engine/tool/NumberText.h"
#include "engine/protocol/WorkFiles.h"
#include "engine/tool/ToolText.h"

const VideoEncoders appleVideoEncoders{
    "h264_videotoolbox", "hevc_videotoolbox", "aac_at", "p010le", {"-allow_sw", "1"}, 8000, "", ""};

// Software encoders fail for reasons a second run would meet again, so a
// failed re-encode is not retried here. CRF 20 (x264) and 22 (x265, whose
// scale sits about two steps lower for the same look) keep a picture as
// good as its source to the eye; a rate floor of 8 Mb/s would make a 1.5x
// re-encode of a 0.76 Mb/s phone clip five times its size.
const VideoEncoders linuxVideoEncoders{"libx264", "libx265", "aac", "yuv420p10le", {}, 0, "20", "22"};

const VideoEncoders& platformVideoEncoders() {
#ifdef __APPLE__
  return appleVideoEncoders;
#else
  return linuxVideoEncoders;
#endif
}

namespace {

using Arguments = std::vector<std::string>;

void append(Arguments& to, const Arguments& more) { to.insert(to.end(), more.begin(), more.end()); }

std::int64_t targetKbps(const MediaFacts& facts, std::int64_t lowest) {
  if (facts.videoKbps && *facts.videoKbps > lowest) return *facts.videoKbps;
  return lowest;
}

std::string kbpsText(std::int64_t kbps) { return std::to_string(kbps) + "k"; }

// The ceiling the encoder's buffer model holds the rate under: half as much
// again as `kbps`, over two seconds' worth of it.
Arguments ceilingGroup(std::int64_t kbps) {
  auto maxrate = static_cast<std::int64_t>(static_cast<double>(kbps) * 1.5);
  return {"-maxrate", kbpsText(maxrate), "-bufsize", kbpsText(2 * kbps)};
}

Arguments rateGroup(const MediaFacts& facts, const std::string& quality, const VideoEncoders& encoders) {
  if (quality.empty()) {
    const std::int64_t kbps = targetKbps(facts, encoders.lowestKbps);
    Arguments group = {"-b:v", kbpsText(kbps)};
    append(group, ceilingGroup(kbps));
    return group;
  }
  // Held under the source's own rate (over two seconds of it): a starved
  // source stays about its size, one with room to spare gets the quality.
  Arguments group = {"-crf", quality};
  if (facts.videoKbps && *facts.videoKbps > 0) {
    append(group, {"-maxrate", kbpsText(*facts.videoKbps), "-bufsize", kbpsText(2 * *facts.videoKbps)});
  }
  return group;
}

// HEVC keeps HEVC, and ten bits need it: H.264 has no 10-bit encoder here.
bool reencodesAsHevc(const MediaFacts& facts) { return facts.videoCodec == "hevc" || facts.tenBit; }

Arguments encoderGroup(const MediaFacts& facts, const VideoEncoders& encoders) {
  Arguments group;
  if (reencodesAsHevc(facts)) {
    group = {"-c:v", encoders.hevc, "-tag:v", "hvc1"};
    append(group, rateGroup(facts, encoders.hevcQuality, encoders));
    if (facts.tenBit) append(group, {"-profile:v", "main10", "-pix_fmt", encoders.tenBitPixelFormat});
  } else {
    group = {"-c:v", encoders.h264, "-pix_fmt", "yuv420p"};
    append(group, rateGroup(facts, encoders.h264Quality, encoders));
  }
  return group;
}

Arguments colourGroup(const MediaFacts& facts) {
  if (!facts.bt2020) return {};
  const char* transfer = facts.hlg ? "arib-std-b67" : facts.pq ? "smpte2084" : "bt709";
  return {"-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc"};
}

// The pictures each container takes as they are, in ffmpeg's muxers and in
// the players people have; MP4's list serves the .m4v name too.
bool containerCarries(const std::string& container, const std::string& codec) {
  static const std::set<std::string> mp4 = {"h264", "hevc", "av1", "vp9", "mpeg4", "mpeg2video", "mpeg1video",
                                            "mjpeg"};
  static const std::set<std::string> mov = {"h264", "hevc", "prores", "mpeg4", "mpeg2video", "mpeg1video", "mjpeg"};
  return (lowerAscii(container) == ".mov" ? mov : mp4).count(codec) > 0;
}

Arguments pictureArguments(const MediaFacts& facts, const std::string& container, double speed,
                           const VideoEncoders& encoders, bool fallback) {
  if (copiesPicture(facts, container, speed)) return {"-map", "0:v:0", "-c:v", "copy"};
  // setpts re-times the picture (not at all at speed 1, for a picture the
  // container cannot take as it is); fps then holds the input's frame rate
  // by dropping or repeating frames.
  std::string filter = "setpts=PTS/" + fixedText(speed, 6) + ",fps=" + fixedText(facts.fps, 3);
  Arguments picture = {"-map", "0:v:0", "-vf", filter};
  append(picture, encoderGroup(facts, encoders));
  if (fallback) append(picture, encoders.fallbackArguments);
  append(picture, colourGroup(facts));
  return picture;
}

// The muxer is named, never guessed from the file name, which may be a
// temporary one. A .m4v is ffmpeg's iPod muxer, which takes H.264 but no
// HEVC: such a picture goes to the plain MP4 muxer, the same container
// without that limit.
Arguments containerGroup(const std::string& container, const MediaFacts& facts, double speed) {
  const std::string extension = lowerAscii(container);
  if (extension == ".mov") return {"-f", "mov"};
  const bool writesH264 =
      copiesPicture(facts, container, speed) ? facts.videoCodec == "h264" : !reencodesAsHevc(facts);
  if (extension == ".m4v" && writesH264) return {"-f", "ipod"};
  return {"-f", "mp4"};
}

// The sounds each container takes as they are from another file.
bool containerCarriesSound(const std::string& container, const std::string& codec) {
  static const std::set<std::string> mp4 = {"aac", "mp3", "ac3", "eac3", "alac", "opus"};
  static const std::set<std::string> mov = {"aac", "mp3", "ac3", "eac3", "alac", "pcm_s16le", "pcm_s16be",
                                            "pcm_s24le", "pcm_s24be"};
  static const std::set<std::string> m4v = {"aac", "alac"};
  const std::string extension = lowerAscii(container);
  return (extension == ".mov" ? mov : extension == ".m4v" ? m4v : mp4).count(codec) > 0;
}

// The input's audio streams after the first (the one cleaned), in their
// order after the cleaned sound: a second language or a commentary is not
// lost. Copied as they are at speed 1 when the container takes them; else
// re-timed like the cleaned sound and encoded as it is.
Arguments otherSoundArguments(const MediaFacts& facts, const std::string& container, double speed) {
  Arguments sounds;
  for (int stream = 1; stream < facts.audioStreams; ++stream) {
    const std::string index = std::to_string(stream);
    const auto at = static_cast<std::size_t>(stream);
    const std::string codec = at < facts.audioCodecs.size() ? facts.audioCodecs[at] : "";
    append(sounds, {"-map", "0:a:" + index});
    if (!speedDiffersFromOne(speed) && containerCarriesSound(container, codec)) {
      append(sounds, {"-c:a:" + index, "copy"});
    } else if (speedDiffersFromOne(speed)) {
      append(sounds, {"-filter:a:" + index, atempoChain(speed)});
    }
  }
  return sounds;
}

}  // namespace

bool copiesPicture(const MediaFacts& facts, const std::string& container, double speed) {
  return !speedDiffersFromOne(speed) && containerCarries(container, facts.videoCodec);
}

Arguments videoExportArguments(const std::string& input, const std::string& cleanAudio,
                               const VideoOutput& output, const MediaFacts& facts, double speed,
                               const VideoEncoders& encoders, bool fallback) {
  Arguments arguments = {"-i", fileArgument(input), "-i", fileArgument(cleanAudio)};
  append(arguments, pictureArguments(facts, output.container, speed, encoders, fallback));
  append(arguments, {"-map", "1:a:0", "-c:a", encoders.aac, "-b:a", "256k"});
  append(arguments, otherSoundArguments(facts, output.container, speed));
  append(arguments, {"-map_metadata", "0", "-movflags", "+faststart"});
  append(arguments, containerGroup(output.container, facts, speed));
  arguments.push_back(fileArgument(output.path));
  return arguments;
}

void exportVideo(const std::string& input, const std::string& cleanAudio, const VideoOutput& output,
                 const MediaFacts& facts, const ProgressCallback& progress, double speed) {
  const VideoEncoders& encoders = platformVideoEncoders();
  const double expectedDuration = facts.duration / speed;
  auto attempt = [&](bool fallback) {
    runTool(videoExportArguments(input, cleanAudio, output, facts, speed, encoders, fallback),
            errorCode::exportFailed, progress, expectedDuration);
  };
  if (copiesPicture(facts, output.container, speed) || encoders.fallbackArguments.empty()) {
    attempt(false);
    return;
  }
  // The hardware encoder may refuse a format it could only do in software;
  // whatever the first attempt raised, the second one's failure is the one
  // that counts.
  try {
    attempt(false);
  } catch (...) {
    attempt(true);
  }
}
