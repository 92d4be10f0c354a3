/*
 * Turns the ways a job can fail into a plain sentence with a detail text, and prints such a report
 * to standard error. The functions for engine failures test particular cases first and fall back
 * to a general sentence, so an unknown code or an unexplained exit still yields a report.
 */
#include "host/FailureWords.h"

#include <map>
#include <sstream>

#include "engine/platform/StandardStreams.h"
#include "host/TextLayout.h"

namespace {

const std::map<std::string, std::string>& wordsByCode() {
  static const std::map<std::string, std::string> words{
      {"usage", "the engine did not accept its command line"},
      {"bad_speed", "the speed is out of range (0.1 to 100)"},
      {"bad_mix", "the mix is out of range (0 to 1)"},
      {"missing_file", "the file does not exist"},
      {"unreadable", "this file cannot be read as sound or video"},
      {"no_audio", "there is no sound in this file"},
      {"extract_failed", "the sound could not be taken out of this file"},
      {"speed_failed", "the speed of the sound could not be changed"},
      {"export_failed", "the result could not be written"},
      {"disk", "the disk is full"},
      {"unexpected", "something unexpected went wrong in the engine"},
  };
  return words;
}

// Gives the last `count` lines that are not empty, in their order and without a final newline;
// text without such lines gives an empty string.
std::string lastLines(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::string tail;
  // The size is compared before subtracting because size_t would wrap: 7 lines with a count of 5
  // start at index 2, while 3 lines start at 0.
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += (tail.empty() ? "" : "\n") + lines[i];
  }
  return tail;
}

}  // namespace

FailureReport describeEngineFailure(const EngineFailure& failure, const std::string& workDirectory) {
  const std::string detail = failure.code + (failure.detail.empty() ? "" : ": " + failure.detail);
  // Has to come before the table lookup, which would answer the same code with "the file does not
  // exist". The detail must equal the directory's text exactly.
  if (failure.code == "missing_file" && failure.detail == workDirectory) {
    return {"the work kept from its clean is gone: clean it again", detail};
  }
  const auto found = wordsByCode().find(failure.code);
  if (found == wordsByCode().end()) return {"the engine failed", detail};
  return {found->second, detail};
}

FailureReport describeSilentEnd(int status, const std::string& diagnostics) {
  constexpr size_t diagnosticLines = 5;
  const std::string detail = lastLines(diagnostics, diagnosticLines);
  // The engine's network stops with this message, not an event, when the
  // weights file lacks a tensor it needs.
  if (diagnostics.find("missing weight ") != std::string::npos) {
    // The search covers the whole text, so this sentence is chosen even when the message lies
    // above the five lines kept as detail.
    return {"the model file does not fit this engine", detail};
  }
  if (status == 0) return {"the engine ended without finishing", detail};
  return {"the engine stopped without saying why (exit status " + std::to_string(status) + ")", detail};
}

FailureReport describeNothingKept(const std::string& workDirectory) {
  return {"it has not been cleaned yet: run quietlark clean on it first", "no kept work in " + workDirectory};
}

void reportFailure(const JobResult& result) {
  if (!result.failure) return;
  std::string text = "quietlark: " + displayable(result.file) + ": " + result.failure->words + "\n";
  std::istringstream detail(result.failure->detail);
  // Split into lines first, so that every line of the detail gets the indent and passes through
  // displayable on its own.
  for (std::string line; std::getline(detail, line);) text += "    " + displayable(line) + "\n";
  writeStandardError(text);
}
