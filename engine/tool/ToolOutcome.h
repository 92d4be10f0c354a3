#pragma once

#include <string>

// Whether a run of ffmpeg did its work, from its exit status and what it
// printed on standard error.
//
// A non-zero status is a failure. So is a zero status after ffmpeg said it
// could not finish writing its output: ffmpeg 5.1 reports an output that
// failed at its trailer or at closing ("Error writing trailer of ...",
// "Error closing file ...") and still exits with 0, leaving a cut file behind.
// A failure whose diagnostics end a line with the system's text for a full
// disk is one of running out of space.

// Raises std::system_error(ENOSPC) for a run that ran out of space, and
// EngineError(failureCode, last six diagnostic lines) for any other failed
// run; returns for a run that did its work.
void checkToolOutcome(int status, const std::string& diagnostics, const std::string& failureCode);
