#pragma once

#include <string>

#include "engine/protocol/EventFields.h"

// Where a command's events go. The entry point hands each command the one
// that writes them to standard output; a test can hand it one that keeps them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, EventFields fields) = 0;
};

// Writes each event as one compact JSON line (sorted keys, "/" unescaped) to
// standard output in a single unbuffered write. Never fails towards the caller.
class StandardOutputEvents final : public EventSink {
 public:
  void emit(const std::string& name, EventFields fields) override;
};

// The line StandardOutputEvents writes, without its line feed: one JSON object whose
// "event" is `name`; empty when a field cannot be written as JSON (only a
// non-finite number can't).
std::string eventLine(const std::string& name, EventFields fields);
