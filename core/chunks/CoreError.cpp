/*
 * Turns an error's kind and payload into the one message that the exception carries. The text is
 * composed once, during construction, and description() returns that same text as a string.
 */
#include "core/chunks/CoreError.h"

namespace {

const char* caseName(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::caught: return "caught";
    case CoreError::Kind::unknownExtension: return "unknownExtension";
    case CoreError::Kind::cancelled: return "cancelled";
    case CoreError::Kind::missingWeight: return "missingWeight";
  }
  return "unknown";
}

// The payload as a double-quoted literal: quotation marks and backslashes are
// escaped, as are the control characters a library message may carry.
std::string quoted(const std::string& text) {
  // Bytes not listed below pass through unchanged, so UTF-8 text survives.
  std::string result = "\"";
  for (char c : text) {
    switch (c) {
      case '"': result += "\\\""; break;
      case '\\': result += "\\\\"; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      default: result += c;
    }
  }
  return result + "\"";
}

// A cancellation drops its payload, and a missing weight gives it unquoted. Other kinds read like
// a call: the payload a"b of a caught error becomes caught("a\"b").
std::string describe(CoreError::Kind kind, const std::string& payload) {
  if (kind == CoreError::Kind::cancelled) return caseName(kind);
  if (kind == CoreError::Kind::missingWeight) return "missing weight " + payload;
  return std::string(caseName(kind)) + "(" + quoted(payload) + ")";
}

}  // namespace

// The base class is initialised first, so describe reads the payload before it is moved into the
// member.
CoreError::CoreError(Kind kind, std::string payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

std::string CoreError::description() const { return what(); }
