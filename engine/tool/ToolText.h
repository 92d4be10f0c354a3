#pragma once

#include <string>
#include <vector>

// Text helpers for what the tool prints: its bytes are not ours to trust.

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per
// maximal ill-formed subpart, as the Unicode standard recommends).
std::string decodeUtf8(const std::string& bytes);

// The text without Unicode white space at either end: tab, space and the
// other space separators, and with `newlinesToo` also line feed, carriage
// return, vertical tab, form feed, U+0085, U+2028 and U+2029. Ill-formed
// bytes count as text to keep.
std::string trimWhitespace(const std::string& text, bool newlinesToo);

// The text with A-Z made a-z and every other byte kept: file extensions are
// compared this way, whatever the locale.
std::string lowerAscii(std::string text);

// The pieces between line feeds, empty pieces dropped.
std::vector<std::string> nonEmptyLines(const std::string& text);
