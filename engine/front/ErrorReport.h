#pragma once

#include <exception>
#include <string>

#include "engine/protocol/EventStream.h"

// What the "error" event says about a failure.
struct ErrorFields {
  std::string code;
  std::string detail;
};

// EngineError: its own code and detail. An out-of-space system error:
// "disk" with the system's description. Anything else: "unexpected" with the
// failure's description (the core's errors describe themselves; system errors
// name their domain, code and message).
ErrorFields describeFailure(std::exception_ptr failure);

// Writes the one "error" event for the failure that ended the run, and a
// usage text on standard error when the command line was at fault.
void reportError(EventSink& events, std::exception_ptr failure);
