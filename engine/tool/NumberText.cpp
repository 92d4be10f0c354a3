#include "engine/tool/NumberText.h"

#include <charconv>

namespace {

// Large enough for "%.6f" of the largest double (309 digits) and any "%g".
constexpr int bufferSize = 400;

std::string charsOf(double value, std::chars_format format, int precision) {
  char buffer[bufferSize];
  auto result = std::to_chars(buffer, buffer + bufferSize, value, format, precision);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string fixedText(double value, int decimals) {
  return charsOf(value, std::chars_format::fixed, decimals);
}

std::string generalText(double value, int significantDigits) {
  return charsOf(value, std::chars_format::general, significantDigits);
}
