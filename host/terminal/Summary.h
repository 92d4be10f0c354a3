#pragma once

#include <string>
#include <vector>

#include "host/client/JobResult.h"
#include "host/terminal/platform/Terminal.h"

// The closing report, one entry per file: where the result went, how long the
// sound is, how long it took and the real-time factor (seconds of work per
// second of sound); or why it failed, where it stopped, or that it did not start.
std::vector<std::string> summaryLines(const BatchOutcome& outcome);

// What an interrupt left: the file stopped half way and the files not
// started. Empty when nothing was interrupted.
std::string stopNotice(const BatchOutcome& outcome);

// The text's lines broken at spaces to fit the terminal the stream goes to,
// the continuations indented by `indent`; unchanged when it goes elsewhere.
std::string wrappedFor(StandardStream stream, const std::string& text, const std::string& indent);

// Writes "quietlark: FILE: words" and the detail beneath it to standard error.
void reportFailure(const JobResult& result);

// The summary to standard output, the stop notice to standard error.
void writeClosingReport(const BatchOutcome& outcome);

// "Ctrl-C" for SIGINT, else the signal's name.
std::string interruptName(int signalNumber);
