#include "engine/tool/ToolOutcome.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "engine/protocol/EngineError.h"
#include "engine/tool/ToolRunner.h"
#include "engine/tool/ToolText.h"

namespace {

constexpr int diagnosticLineCount = 6;

// What ffmpeg prints, in its own words: its messages are not translated and
// strerror runs there in the "C" locale.
const char* const unwrittenOutputPrefixes[] = {"Error writing trailer of ", "Error closing file "};
const std::string fullDiskEnding = ": No space left on device";

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool reportsUnwrittenOutput(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (const char* prefix : unwrittenOutputPrefixes) {
      if (startsWith(line, prefix)) return true;
    }
  }
  return false;
}

bool reportsFullDisk(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (endsWith(line, fullDiskEnding)) return true;
  }
  return false;
}

}  // namespace

void checkToolOutcome(int status, const std::string& diagnostics, const std::string& failureCode) {
  // ffmpeg ends its status lines with a carriage return, not a line feed:
  // each piece between those is a line of its own.
  std::string text = diagnostics;
  for (char& c : text) c = c == '\r' ? '\n' : c;
  std::vector<std::string> lines;
  for (const std::string& piece : nonEmptyLines(text)) lines.push_back(trimWhitespace(piece, true));
  if (status == 0 && !reportsUnwrittenOutput(lines)) return;
  const std::string detail = lastLines(diagnostics, diagnosticLineCount);
  if (reportsFullDisk(lines)) throw std::system_error(ENOSPC, std::generic_category(), detail);
  throw EngineError(failureCode, detail);
}
