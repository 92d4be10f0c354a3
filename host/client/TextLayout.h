#pragma once

#include <string>
#include <vector>

// Text as it may go to a terminal: control characters (a file name may hold
// an escape sequence or a line break) each shown as "?".
std::string displayable(const std::string& text);

// Columns the text takes: one per character (UTF-8 sequences count once).
size_t columnsOf(const std::string& text);

// The text within `columns`, its middle replaced by "..." when too long, so a
// file name keeps its start and its extension. UTF-8 sequences stay whole.
std::string fitColumns(const std::string& text, size_t columns);

// The first `columns` characters of the text; UTF-8 sequences stay whole.
std::string cutColumns(const std::string& text, size_t columns);

// "4.2 s" below a minute, else "1:05" or "1:02:03".
std::string formatSeconds(double seconds);

// Always as a clock, rounded up to the second: "0:07", "12:30", "1:02:03".
std::string formatClock(double seconds);

// The text broken into lines at spaces so that each fits in `columns`, the
// lines after the first beginning with `indent`; a word longer than a line
// stands alone on one. No line ends in a line feed.
std::vector<std::string> wrapWords(const std::string& text, size_t columns, const std::string& indent);
