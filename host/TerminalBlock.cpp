/*
 * Lays out a job's progress as lines of text: the title, then one row per stage with label, bar,
 * percentage and a closing note. The bar takes the width the fixed columns leave, and each row is
 * cut to the terminal at the end. Nothing is drawn here; the caller gets the lines.
 */
#include "host/TerminalBlock.h"

#include <algorithm>
#include <cmath>

#include "host/StageText.h"
#include "host/TextLayout.h"

namespace {

constexpr size_t labelWidth = 13;  // "extract sound"
constexpr size_t percentWidth = 4;  // "100%"
constexpr size_t tailWidth = 20;    // "ETA 1:02:03", "12.3 s", "on cpu (libtorch)"
constexpr int shortestBar = 10;
constexpr int longestBar = 40;

// Widths are counted in columns, not bytes. Text already as wide as the field comes back whole, so
// a long label pushes its row to the right.
std::string padded(const std::string& text, size_t width, bool right = false) {
  const size_t columns = columnsOf(text);
  if (columns >= width) return text;
  const std::string fill(width - columns, ' ');
  return right ? fill + text : text + fill;
}

// The fraction must lie between 0 and 1, or a repeat count would go negative. Rounding down keeps
// the last cell open until the end: 0.99 of 40 cells fills 39. An unknown fraction draws an empty
// bar.
std::string bar(const StageProgress& stage, int width) {
  const double fraction = stage.fraction.value_or(0.0);
  const int filled = static_cast<int>(std::floor(fraction * width));
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
         "]";
}

// What follows the bar: the time it took, the time left, or what stopped it.
std::string tail(const StageProgress& stage, bool current, RunState state, Clock::time_point now) {
  // The order decides: a finished stage shows its time even if the run failed later, and an
  // estimate goes before the device name.
  if (stage.finished) return formatSeconds(secondsBetween(stage.started, *stage.finished));
  if (current && state == RunState::failed) return "failed";
  if (current && state == RunState::stopped) return "stopped";
  if (const auto left = secondsLeft(stage, now)) return "ETA " + formatClock(*left);
  if (!stage.device.empty()) return "on " + stage.device;
  return formatSeconds(secondsBetween(stage.started, now));
}

}  // namespace

std::vector<std::string> terminalBlock(const std::string& title, const JobProgress& progress, RunState state,
                                       Clock::time_point now, int columns) {
  const size_t usable = static_cast<size_t>(std::max(columns - 1, 1));
  std::vector<std::string> lines{fitColumns(displayable(title), usable)};
  // These parts add up to 45 columns. A terminal of 80 leaves 80 - 1 - 45 = 34 for the bar; one of
  // 50 would leave 4, so the bar stays at 10 and cutColumns shortens the row.
  const int fixed = static_cast<int>(2 + labelWidth + 1 + 2 + 1 + percentWidth + 2 + tailWidth);
  const int barWidth = std::clamp(columns - 1 - fixed, shortestBar, longestBar);
  for (size_t i = 0; i < progress.stages.size(); ++i) {
    const StageProgress& stage = progress.stages[i];
    const bool current = i + 1 == progress.stages.size();
    const std::string label = padded(displayable(stageLabel(stage.name)), labelWidth);
    const std::string line = "  " + label + " " + bar(stage, barWidth) + " " +
                             padded(percentText(stage), percentWidth, true) + "  " + tail(stage, current, state, now);
    lines.push_back(cutColumns(line, usable));
  }
  return lines;
}
