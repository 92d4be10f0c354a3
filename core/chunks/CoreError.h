#pragma once

#include <stdexcept>
#include <string>

// The core's own failures. `description()` is what the engine shows as the
// detail of an "unexpected" error: the case name, then the payload in
// parentheses as a quoted, backslash-escaped string, e.g. unknownExtension("bin").
// A missing weight reads as the plain message "missing weight <name>", which
// is what a person looking for the faulty file needs.
class CoreError : public std::runtime_error {
 public:
  enum class Kind {
    caught,            // the array library (or the weights reader) failed; payload = its message
    unknownExtension,  // the weights file's extension is not "safetensors"; payload = the extension
    cancelled,         // the caller's isCancelled answered true
    missingWeight,     // the network asked for a weight the file lacks; payload = its name
  };

  CoreError(Kind kind, std::string payload);

  Kind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }
  std::string description() const;

 private:
  Kind kind_;
  std::string payload_;
};
