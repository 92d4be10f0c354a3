#include "host/client/FailureWords.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "engine/protocol/ErrorCodes.h"
#include "host/client/TextLayout.h"

namespace {

const std::map<std::string, std::string>& wordsByCode() {
  static const std::map<std::string, std::string> words{
      {errorCode::usage, "the engine did not accept its command line"},
      {errorCode::badSpeed, "the speed is out of range (0.1 to 100)"},
      {errorCode::badMix, "the mix is out of range (0 to 1)"},
      {errorCode::missingFile, "the file does not exist"},
      {errorCode::unreadable, "this file cannot be read as sound or video"},
      {errorCode::noAudio, "there is no sound in this file"},
      {errorCode::extractFailed, "the sound could not be taken out of this file"},
      {errorCode::speedFailed, "the speed of the sound could not be changed"},
      {errorCode::exportFailed, "the result could not be written"},
      {errorCode::disk, "the disk is full"},
      {errorCode::unexpected, "something unexpected went wrong in the engine"},
  };
  return words;
}

// What ffmpeg puts before a line of its own: "[mov,mp4,m4a @ 0x55d0c1a2b3c0] ".
// The address means nothing to a person, and the list of formats little.
std::string withoutToolPrefixes(const std::string& line) {
  static const std::regex prefix(R"(\[[^\[\]]* @ 0x[0-9a-fA-F]+\] *)");
  return std::regex_replace(line, prefix, "");
}

// A line of detail cut to what fits a terminal's line or two.
std::string shortened(const std::string& line) {
  constexpr size_t longest = 200;
  return columnsOf(line) <= longest ? line : cutColumns(line, longest - 3) + "...";
}

// The last `count` different lines of the text, each trimmed; a line the
// tool repeats (once per packet, say) counts once.
std::string trimmedLines(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = shortened(withoutToolPrefixes(line));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  std::string tail;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += (tail.empty() ? "" : "\n") + lines[i];
  }
  return tail;
}

// Whether the start of the file reads as text (ASCII or UTF-8, no NUL):
// every sound or video container has binary bytes in its first kilobytes.
bool looksLikeText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string start(4096, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<size_t>(in.gcount()));
  if (start.empty()) return false;
  size_t continuation = 0;
  for (size_t i = 0; i < start.size(); ++i) {
    const auto byte = static_cast<unsigned char>(start[i]);
    if (continuation > 0) {
      if ((byte & 0xC0) != 0x80) return false;
      --continuation;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      continuation = 3;
    } else if (byte >= 0xE0) {
      continuation = byte <= 0xEF ? 2 : 0;
      if (byte > 0xF4) return false;
    } else if (byte >= 0xC2) {
      continuation = 1;
    } else if (byte >= 0x80 || (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t' && byte != '\f')) {
      return false;
    }
  }
  return true;  // a character cut at the end of the sample is still text
}

}  // namespace

std::optional<FailureReport> describeUnusableInput(const std::string& input) {
  std::error_code error;
  const auto status = std::filesystem::status(input, error);
  if (std::filesystem::is_directory(status)) return FailureReport{"this is a folder, not a sound or video file", input};
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(input, error) == 0 && !error) {
    return FailureReport{"this file is empty", input};
  }
  return std::nullopt;
}

FailureReport describeEngineFailure(const EngineFailure& failure, const std::string& workDirectory,
                                    const std::string& input) {
  constexpr size_t detailLines = 4;
  const std::string trimmed = trimmedLines(failure.detail, detailLines);
  const std::string detail = failure.code + (trimmed.empty() ? "" : ": " + trimmed);
  if (failure.code == errorCode::missingFile && failure.detail == workDirectory) {
    return {"the work kept from its clean is gone: clean it again", detail};
  }
  // mix's bad_speed, for work files of another speed than asked for.
  if (failure.code == errorCode::badSpeed && !workDirectory.empty() &&
      failure.detail.find(workDirectory) != std::string::npos) {
    return {"the work kept from its clean does not fit its speed: clean it again", detail};
  }
  // ffmpeg reads a text file as a picture of its characters, with no sound.
  const bool notMedia = failure.code == errorCode::noAudio || failure.code == errorCode::unreadable;
  if (notMedia && !input.empty() && looksLikeText(input)) return {"this file is not a sound or video file", detail};
  const auto found = wordsByCode().find(failure.code);
  if (found == wordsByCode().end()) return {"the engine failed", detail};
  return {found->second, detail};
}

FailureReport describeSilentEnd(int status, const std::string& diagnostics) {
  constexpr size_t diagnosticLines = 5;
  const std::string detail = trimmedLines(diagnostics, diagnosticLines);
  // The engine's network stops with this message, not an event, when the
  // weights file lacks a tensor it needs.
  if (diagnostics.find("missing weight ") != std::string::npos) {
    return {"the model file does not fit this engine", detail};
  }
  if (status == 0) return {"the engine ended without finishing", detail};
  return {"the engine stopped without saying why (exit status " + std::to_string(status) + ")", detail};
}

FailureReport describeNothingKept(const std::string& workDirectory) {
  return {"it has not been cleaned yet: run quietlark clean on it first", "no kept work in " + workDirectory};
}
