/*
 * Cleans and cuts up text whose bytes may not be valid UTF-8. Decoding and trimming both walk the
 * bytes with validSequenceAt, whose sign tells a character from an ill-formed part and whose size
 * tells how far to step. Decoding puts a replacement character where trimming merely keeps the
 * bytes. Line splitting and lowercasing work on single bytes and need no valid input.
 */
#include "engine/tool/ToolText.h"

#include <sstream>

namespace {

const std::string replacementCharacter = "\xEF\xBF\xBD";

unsigned char byteAt(const std::string& bytes, size_t index) {
  return static_cast<unsigned char>(bytes[index]);
}

// The range the second byte of a sequence must fall in: it rules out
// overlong forms, surrogates and code points above U+10FFFF.
std::pair<unsigned char, unsigned char> secondByteRange(unsigned char lead) {
  if (lead == 0xE0) return {0xA0, 0xBF};
  if (lead == 0xED) return {0x80, 0x9F};
  if (lead == 0xF0) return {0x90, 0xBF};
  if (lead == 0xF4) return {0x80, 0x8F};
  return {0x80, 0xBF};
}

// Zero marks a byte that cannot lead: a continuation byte, C0 or C1 (overlong forms only), or F5
// and above.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes from `start` form a valid sequence, or, when they don't,
// how long the ill-formed part is (at least 1) as a negative number.
int validSequenceAt(const std::string& bytes, size_t start) {
  unsigned char lead = byteAt(bytes, start);
  int length = sequenceLength(lead);
  if (length == 0) return -1;
  for (int i = 1; i < length; ++i) {
    size_t index = start + static_cast<size_t>(i);
    if (index >= bytes.size()) return -i;
    unsigned char byte = byteAt(bytes, index);
    auto [low, high] = i == 1 ? secondByteRange(lead) : std::make_pair<unsigned char, unsigned char>(0x80, 0xBF);
    // The offending byte is left out of the count, since it may start a character itself: E2 82 41
    // gives -2, and 41 is then read as "A".
    if (byte < low || byte > high) return -i;
  }
  return length;
}

// The code point of a valid sequence.
char32_t codePointAt(const std::string& text, size_t start, int length) {
  // Indexed by sequence length, to strip the lead's length bits. E2 80 A8 goes 0x2, 0x80, 0x2028.
  static const unsigned char leadMasks[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = byteAt(text, start) & leadMasks[length];
  for (int i = 1; i < length; ++i) value = (value << 6) | (byteAt(text, start + static_cast<size_t>(i)) & 0x3F);
  return value;
}

bool isWhitespace(char32_t c, bool newlinesToo) {
  bool space = c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
               c == 0x202F || c == 0x205F || c == 0x3000;
  bool newline = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  return space || (newlinesToo && newline);
}

}  // namespace

std::string decodeUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    int length = validSequenceAt(bytes, i);
    if (length > 0) {
      text.append(bytes, i, static_cast<size_t>(length));
      i += static_cast<size_t>(length);
    } else {
      text += replacementCharacter;
      i += static_cast<size_t>(-length);
    }
  }
  return text;
}

std::string trimWhitespace(const std::string& text, bool newlinesToo) {
  size_t begin = std::string::npos;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    int length = validSequenceAt(text, i);
    // Both signs step at least one byte, so the loop ends on any input.
    size_t next = i + static_cast<size_t>(length > 0 ? length : -length);
    bool kept = length < 0 || !isWhitespace(codePointAt(text, i, length), newlinesToo);
    if (kept) {
      if (begin == std::string::npos) begin = i;
      // Moves with every kept character, so white space between two of them stays and only the
      // trailing run is cut off.
      end = next;
    }
    i = next;
  }
  return begin == std::string::npos ? "" : text.substr(begin, end - begin);
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // A carriage return is not a separator here: a piece holding just "\r" counts as non-empty.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string lowerAscii(std::string text) {
  // Bytes of multi-byte characters are all 0x80 or above, so they never match the range.
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}
