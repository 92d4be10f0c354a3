/*
 * Measures, cuts and wraps text for a terminal, and writes durations. Widths count UTF-8
 * characters, not bytes: continuation bytes take no column, and cuts fall only before a
 * character's first byte. fitColumns builds on the cutting helpers, while both duration formats
 * end in clock, which expects whole seconds of zero or more.
 */
#include "host/client/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits decide.
bool continuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The last `columns` characters of the text.
std::string trailingColumns(const std::string& text, size_t columns) {
  size_t start = text.size();
  for (size_t taken = 0; start > 0 && taken < columns;) {
    --start;
    // Walking backwards, a character counts once its first byte is reached, so its later bytes are
    // already included.
    if (!continuesCharacter(text[start])) ++taken;
  }
  return text.substr(start);
}

std::string clock(long long totalSeconds) {
  const long long hours = totalSeconds / 3600;
  const long long minutes = totalSeconds / 60 % 60;
  const long long seconds = totalSeconds % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
  }
  return text;
}

}  // namespace

std::string cutColumns(const std::string& text, size_t columns) {
  size_t end = 0;
  for (size_t taken = 0; end < text.size(); ++end) {
    // Stops at the first byte of the character after the last one wanted, which lets that last one
    // keep its continuation bytes.
    if (!continuesCharacter(text[end]) && taken++ == columns) break;
  }
  return text.substr(0, end);
}

std::string displayable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

size_t columnsOf(const std::string& text) {
  size_t columns = 0;
  for (char byte : text) columns += continuesCharacter(byte) ? 0 : 1;
  return columns;
}

std::string fitColumns(const std::string& text, size_t columns) {
  const std::string ellipsis = "...";
  if (columnsOf(text) <= columns) return text;
  if (columns <= ellipsis.size()) return cutColumns(text, columns);
  const size_t kept = columns - ellipsis.size();
  // The odd column goes to the start: 10 columns keep 7 characters, 4 from the start and 3 from
  // the end, as in "abcd...mno".
  return cutColumns(text, kept - kept / 2) + ellipsis + trailingColumns(text, kept / 2);
}

std::string formatSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // From 59.95 on, one decimal would round to "60.0 s"; such values go to the clock and show
  // "1:00".
  if (seconds < 59.95) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  return clock(std::llround(seconds));
}

std::string formatClock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  return clock(static_cast<long long>(std::ceil(seconds)));
}

std::vector<std::string> wrapWords(const std::string& text, size_t columns, const std::string& indent) {
  std::vector<std::string> lines;
  // The text's own leading spaces stay; what follows is broken at spaces.
  size_t start = std::min(text.find_first_not_of(' '), text.size());
  std::string line = text.substr(0, start);
  bool lineHasWord = false;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;  // a run of spaces breaks once
    // The first word is taken whatever its width, so an overlong word does not leave an empty line
    // before it.
    if (!lineHasWord) {
      line += word;
    } else if (columnsOf(line) + 1 + columnsOf(word) <= columns) {
      line += " " + word;
    } else {
      lines.push_back(line);
      line = indent + word;
    }
    lineHasWord = true;
  }
  lines.push_back(line);
  return lines;
}
