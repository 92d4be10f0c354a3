#include "engine/tool/Probe.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>

#include "engine/front/EngineError.h"
#include "engine/front/Options.h"
#include "engine/platform/ChildProcess.h"
#include "engine/tool/FileArgument.h"
#include "engine/tool/HeldChild.h"
#include "engine/tool/ToolRunner.h"
#include "engine/tool/ToolText.h"

namespace {

constexpr int unreadableLineCount = 3;
constexpr double defaultFps = 30.0;

// The tool's report on the input: it opens the input and, with no output
// named, describes it on standard error and exits. Held like every tool run:
// a probe can wait on its input for as long as it likes (a pipe, a stalled
// network share), and SIGTERM must stop it then too.
std::string toolReport(const std::string& path) {
  ChildProcess launched = launchHeldChild(
      {toolPath(), {"-nostdin", "-hide_banner", "-i", fileArgument(path)}, ChildStream::discard, ChildStream::pipe});
  HeldChild child(launched.id);
  std::string bytes = readToEnd(launched.error);
  child.finish();  // the status says nothing: it is non-zero without an output
  return decodeUtf8(bytes);
}

std::optional<std::string> firstCapture(const std::string& text, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return match[1].str();
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The seconds of the input's "Duration:" entry, the first line that begins
// with one. Only ffmpeg starts a line so: a tag of the file that reads
// "Duration: ..." stands after the tag's name on its line, and must not pass
// for the input's length. Figures too long to be a real length are refused
// with the rest: they would make an infinite duration.
std::optional<double> reportedDuration(const std::vector<std::string>& pieces) {
  static const std::regex pattern(R"(Duration: (\d+):(\d+):(\d+(?:\.\d+)?))");
  for (const std::string& piece : pieces) {
    const std::string line = trimWhitespace(piece, false);
    std::smatch match;
    if (!std::regex_search(line, match, pattern, std::regex_constants::match_continuous)) continue;
    std::optional<double> hours = parseDouble(match[1].str());
    std::optional<double> minutes = parseDouble(match[2].str());
    std::optional<double> seconds = parseDouble(match[3].str());
    if (!hours || !minutes || !seconds) return std::nullopt;
    double duration = *hours * 3600 + *minutes * 60 + *seconds;
    if (!std::isfinite(duration)) return std::nullopt;
    return duration;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void readVideoFields(const std::string& line, MediaFacts& facts) {
  static const std::regex codec(R"(Video: (\w+))");
  static const std::regex frameRate(R"(([\d.]+) fps)");
  static const std::regex bitRate(R"((\d+) kb\/s)");
  static const std::regex tenBitFormat("p010|10le|10be");
  facts.hasVideo = true;
  facts.videoCodec = firstCapture(line, codec).value_or("");
  std::optional<std::string> fps = firstCapture(line, frameRate);
  facts.fps = fps ? parseDouble(*fps).value_or(defaultFps) : defaultFps;
  std::optional<std::string> kbps = firstCapture(line, bitRate);
  facts.videoKbps = kbps ? parseInteger(*kbps) : std::nullopt;
  facts.tenBit = std::regex_search(line, tenBitFormat);
  facts.hlg = contains(line, "arib-std-b67");
  facts.pq = contains(line, "smpte2084");
  facts.bt2020 = contains(line, "bt2020");
}

// Sets hasAudio from the first audio stream line and the video fields from
// the first video stream line that is not an attached picture (cover art).
// Answers whether the report listed any stream at all.
bool readStreams(const std::vector<std::string>& pieces, MediaFacts& facts) {
  bool videoSeen = false;
  bool streamSeen = false;
  for (const std::string& piece : pieces) {
    std::string line = trimWhitespace(piece, false);
    if (!startsWith(line, "Stream #")) continue;
    streamSeen = true;
    if (!facts.hasAudio && contains(line, ": Audio: ")) {
      facts.hasAudio = true;
      continue;
    }
    if (contains(line, ": Video: ") && !contains(line, "attached pic") && !videoSeen) {
      readVideoFields(line, facts);
      videoSeen = true;
    }
  }
  return streamSeen;
}

}  // namespace

MediaFacts probeMedia(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) throw EngineError("missing_file", path);
  return parseProbeReport(toolReport(path), path);
}

MediaFacts parseProbeReport(const std::string& report, const std::string& path) {
  MediaFacts facts;
  const std::vector<std::string> pieces = nonEmptyLines(report);
  bool streamSeen = readStreams(pieces, facts);
  std::optional<double> duration = reportedDuration(pieces);
  // A still picture opens fine but has no length ("Duration: N/A"): the file
  // is readable and simply has no sound, which is what the host should hear.
  if (!duration && streamSeen && !facts.hasAudio) throw EngineError("no_audio", path);
  if (!duration) throw EngineError("unreadable", lastLines(report, unreadableLineCount));
  facts.duration = *duration;
  if (!facts.hasAudio) throw EngineError("no_audio", path);
  return facts;
}
