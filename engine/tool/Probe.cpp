#include "engine/tool/Probe.h"

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/protocol/ErrorCodes.h"
#include "engine/protocol/EngineError.h"
#include "platform/ChildProcess.h"
#include "platform/DecimalText.h"
#include "engine/protocol/MediaTool.h"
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

// The report is scanned by hand, not with regular expressions: it is the
// tool's text about a file anyone may have made, and a backtracking matcher
// spends up to half a second on a crafted line of 2 KB that these loops scan
// in microseconds.

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordCharacter(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

template <typename Predicate>
std::size_t runEnd(std::string_view text, std::size_t from, Predicate inRun) {
  while (from < text.size() && inRun(text[from])) ++from;
  return from;
}

template <typename Predicate>
std::size_t runStart(std::string_view text, std::size_t end, Predicate inRun) {
  while (end > 0 && inRun(text[end - 1])) --end;
  return end;
}

// The word that follows the first `marker` to be followed by one.
std::optional<std::string> wordAfter(std::string_view line, std::string_view marker) {
  for (std::size_t at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + 1)) {
    std::size_t start = at + marker.size();
    std::size_t end = runEnd(line, start, isWordCharacter);
    if (end > start) return std::string(line.substr(start, end - start));
  }
  return std::nullopt;
}

// The run of characters `inRun` accepts that stands just before the first
// `marker` to have one, as in "29.97 fps".
template <typename Predicate>
std::optional<std::string> runBefore(std::string_view line, std::string_view marker, Predicate inRun) {
  for (std::size_t at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + 1)) {
    std::size_t start = runStart(line, at, inRun);
    if (start < at) return std::string(line.substr(start, at - start));
  }
  return std::nullopt;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Hours, minutes and seconds of a line that begins "Duration: H:M:S[.f]",
// each field one or more digits and the seconds' fraction too.
std::optional<std::array<std::string, 3>> durationFields(std::string_view line) {
  constexpr std::string_view marker = "Duration: ";
  if (!startsWith(line, marker)) return std::nullopt;
  std::array<std::string, 3> fields;
  std::size_t at = marker.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t end = runEnd(line, at, isDigit);
    if (end == at) return std::nullopt;
    if (i == 2 && end + 1 < line.size() && line[end] == '.' && isDigit(line[end + 1])) {
      end = runEnd(line, end + 1, isDigit);
    }
    fields[i] = std::string(line.substr(at, end - at));
    if (i < 2 && (end == line.size() || line[end] != ':')) return std::nullopt;
    at = end + 1;
  }
  return fields;
}

// The seconds of the input's "Duration:" entry, the first line that begins
// with one. Only ffmpeg starts a line so: a tag of the file that reads
// "Duration: ..." stands after the tag's name on its line, and must not pass
// for the input's length. Figures too long to be a real length are refused
// with the rest: they would make an infinite duration.
std::optional<double> reportedDuration(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    const std::string line = trimWhitespace(piece, false);
    std::optional<std::array<std::string, 3>> fields = durationFields(line);
    if (!fields) continue;
    std::optional<double> hours = parseDouble((*fields)[0]);
    std::optional<double> minutes = parseDouble((*fields)[1]);
    std::optional<double> seconds = parseDouble((*fields)[2]);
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
  facts.hasVideo = true;
  facts.videoCodec = wordAfter(line, "Video: ").value_or("");
  std::optional<std::string> fps = runBefore(line, " fps", [](char c) { return isDigit(c) || c == '.'; });
  facts.fps = fps ? parseDouble(*fps).value_or(defaultFps) : defaultFps;
  std::optional<std::string> kbps = runBefore(line, " kb/s", isDigit);
  facts.videoKbps = kbps ? parseInteger(*kbps) : std::nullopt;
  facts.tenBit = contains(line, "p010") || contains(line, "10le") || contains(line, "10be");
  facts.hlg = contains(line, "arib-std-b67");
  facts.pq = contains(line, "smpte2084");
  facts.bt2020 = contains(line, "bt2020");
}

// Sets hasAudio from the first audio stream line (and counts them all, as
// only the first is cleaned and people should hear so) and the video fields from
// the first video stream line that is not an attached picture (cover art).
// Answers whether the report listed any stream at all.
bool readStreams(const std::vector<std::string>& pieces, MediaFacts& facts) {
  bool videoSeen = false;
  bool streamSeen = false;
  for (const std::string& piece : pieces) {
    std::string line = trimWhitespace(piece, false);
    if (!startsWith(line, "Stream #")) continue;
    streamSeen = true;
    if (contains(line, ": Audio: ")) {
      facts.hasAudio = true;
      ++facts.audioStreams;
      facts.audioCodecs.push_back(wordAfter(line, "Audio: ").value_or(""));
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
  if (!std::filesystem::exists(path, ignored)) throw EngineError(errorCode::missingFile, path);
  return parseProbeReport(toolReport(path), path);
}

MediaFacts parseProbeReport(const std::string& report, const std::string& path) {
  MediaFacts facts;
  const std::vector<std::string> pieces = nonEmptyLines(report);
  bool streamSeen = readStreams(pieces, facts);
  std::optional<double> duration = reportedDuration(pieces);
  // A still picture opens fine but has no length ("Duration: N/A"): the file
  // is readable and simply has no sound, which is what the host should hear.
  if (!duration && streamSeen && !facts.hasAudio) throw EngineError(errorCode::noAudio, path);
  if (!duration) throw EngineError(errorCode::unreadable, lastLines(report, unreadableLineCount));
  facts.duration = *duration;
  if (!facts.hasAudio) throw EngineError(errorCode::noAudio, path);
  return facts;
}
