/*
 * Builds the words that close a batch or report one failure, and writes them wrapped to the
 * terminal's width. Each result becomes a short entry, the entries and a line of totals make the
 * summary, and an interrupt adds a notice of its own. The text is built in full first and wrapped
 * last, separately for each stream, because one may go to a terminal while the other goes to a
 * file. Nothing is kept between calls.
 */
#include "host/terminal/Summary.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/StandardStreams.h"
#include "host/client/StageText.h"
#include "host/client/TextLayout.h"
#include "host/terminal/platform/Terminal.h"

namespace {

std::string soundLength(const JobProgress& progress) {
  if (!progress.duration) return "";
  std::string text = formatSeconds(*progress.duration) + " of sound";
  // The two lengths are computed values, so a difference of up to 1e-9 seconds counts as no speed
  // change and is not mentioned.
  if (progress.outDuration && std::fabs(*progress.outDuration - *progress.duration) > 1e-9) {
    text += ", " + formatSeconds(*progress.outDuration) + " after the speed change";
  }
  return text;
}

std::string realTimeFactor(const JobResult& result) {
  const std::optional<double> duration = result.progress.duration;
  // An unknown length gives no factor, and a length of zero would mean dividing by zero. The empty
  // text is then dropped by joined().
  if (!duration || *duration <= 0) return "";
  char text[64];
  // Work divided by sound, so below 1 is faster than playback: 30 seconds of work on 120 seconds
  // of sound gives 0.25.
  std::snprintf(text, sizeof text, "real-time factor %.2f", result.seconds / *duration);
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    // Empty parts are skipped, so an unknown fact leaves no stray comma; if all are empty the
    // result is empty and entry() omits the brackets.
    if (!part.empty()) text += (text.empty() ? "" : ", ") + part;
  }
  return text;
}

std::string whereStopped(const JobProgress& progress) {
  // Must come first: back() on an empty list of stages is undefined.
  if (progress.stages.empty()) return "stopped before it began";
  const StageProgress& stage = progress.stages.back();
  const std::string percent = percentText(stage);
  return "stopped during " + stageLabel(stage.name) + (percent.empty() ? "" : " at " + percent);
}

// The lines for one result, indented by two spaces under the heading; only a finished file with a
// known output gets a second line, which says where it went.
std::vector<std::string> entry(const JobResult& result) {
  const std::string name = displayable(result.file);
  switch (result.end) {
    case JobEnd::done: {
      const std::string facts = joined({soundLength(result.progress), realTimeFactor(result)});
      std::vector<std::string> lines{"  " + name + ": done in " + formatSeconds(result.seconds) +
                                     (facts.empty() ? "" : " (" + facts + ")")};
      if (result.progress.output) lines.push_back("    -> " + displayable(*result.progress.output));
      return lines;
    }
    case JobEnd::failed:
      // Why was told once, when it failed, with the engine's detail.
      return {"  " + name + ": failed"};
    case JobEnd::stopped:
      return {"  " + name + ": " + whereStopped(result.progress)};
    case JobEnd::notStarted:
      break;
  }
  // Reached by the break for a file not started; standing after the switch, it also gives every
  // path a return value.
  return {"  " + name + ": not started"};
}

size_t countOf(const BatchOutcome& outcome, JobEnd end) {
  size_t count = 0;
  for (const JobResult& result : outcome.results) count += result.end == end ? 1 : 0;
  return count;
}

std::string files(size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

}  // namespace

std::vector<std::string> summaryLines(const BatchOutcome& outcome) {
  std::vector<std::string> lines{"", "Summary"};
  for (const JobResult& result : outcome.results) {
    for (const std::string& line : entry(result)) lines.push_back(line);
  }
  // The count of finished files is given even when it is zero, the others only when they are not:
  // "0 files done, 2 failed."
  std::string totals = files(countOf(outcome, JobEnd::done)) + " done";
  if (const size_t failed = countOf(outcome, JobEnd::failed)) totals += ", " + std::to_string(failed) + " failed";
  if (const size_t stopped = countOf(outcome, JobEnd::stopped)) totals += ", " + std::to_string(stopped) + " stopped";
  if (const size_t waiting = countOf(outcome, JobEnd::notStarted)) {
    totals += ", " + std::to_string(waiting) + " not started";
  }
  lines.push_back(totals + ".");
  return lines;
}

std::string interruptName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "Ctrl-C";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signalNumber);
  }
}

std::string stopNotice(const BatchOutcome& outcome) {
  // Without an interrupt there is no notice, even if some results are marked stopped.
  if (!outcome.interruptedBy) return "";
  std::string notice = "quietlark: stopped by " + interruptName(*outcome.interruptedBy) + ".";
  for (const JobResult& result : outcome.results) {
    if (result.end == JobEnd::stopped) {
      // Its half-done work is removed; what its last finished clean kept stays.
      notice += " " + displayable(result.file) + " was " + whereStopped(result.progress) + ".";
    }
  }
  if (const size_t waiting = countOf(outcome, JobEnd::notStarted)) {
    notice += " Not started: " + files(waiting) + ".";
  }
  return notice + "\n";
}

std::string wrappedFor(StandardStream stream, const std::string& text, const std::string& indent) {
  const std::optional<int> columns = terminalWidth(stream);
  if (!columns) return text;
  std::string wrapped;
  size_t start = 0;
  // Each line is wrapped on its own, so the breaks already in the text stay. Text ending in a
  // newline leaves start at the text's size and ends the loop without an extra blank line; a last
  // line without a newline gains one.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // One column short of the edge, as the terminal's own wrap would otherwise
    // put the cursor past a line that fills it.
    const size_t usable = static_cast<size_t>(std::max(*columns - 1, 1));
    for (const std::string& line : wrapWords(text.substr(start, end - start), usable, indent)) {
      wrapped += line + "\n";
    }
    // Steps over the newline. When none was found, end is the text's size, so start passes it and
    // the loop ends.
    start = end + 1;
  }
  return wrapped;
}

void reportFailure(const JobResult& result) {
  if (!result.failure) return;
  std::string text = "quietlark: " + displayable(result.file) + ": " + result.failure->words + "\n";
  std::istringstream detail(result.failure->detail);
  // Split into lines before anything else, so that each line of the detail gets the indent, not
  // just the first. An empty detail adds nothing.
  for (std::string line; std::getline(detail, line);) text += "    " + displayable(line) + "\n";
  writeStandardError(wrappedFor(StandardStream::error, text, "    "));
}

void writeClosingReport(const BatchOutcome& outcome) {
  std::string text;
  for (const std::string& line : summaryLines(outcome)) text += line + "\n";
  // The continuation indent is deeper than the four spaces of an output line, so a wrapped
  // remainder does not look like a new entry.
  writeStandardOutput(wrappedFor(StandardStream::output, text, "      "));
  writeStandardError(wrappedFor(StandardStream::error, stopNotice(outcome), "    "));
}
