#include "platform/DecimalText.h"

// Numbers read in the C locale whatever the user's: newlocale and strtod_l,
// which macOS has too (in <xlocale.h>).

#include <locale.h>

#include <cstdlib>

namespace {

bool isWhitespaceByte(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Made once, on first use.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

std::optional<double> parseDouble(const std::string& text) {
  // strtod skips leading whitespace silently, so it has to be caught beforehand.
  if (text.empty() || isWhitespaceByte(text[0])) return std::nullopt;
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, cLocale());
  // For "1.5x" the end pointer stops at the x, short of the full size; an embedded null byte fails
  // the same way.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}
