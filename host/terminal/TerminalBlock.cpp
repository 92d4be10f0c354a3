#include "host/terminal/TerminalBlock.h"

#include <algorithm>
#include <cmath>

#include "host/client/StageText.h"
#include "host/client/TextLayout.h"

namespace {

constexpr size_t labelWidth = 13;  // "extract sound"
constexpr size_t percentWidth = 4;  // "100%"
constexpr size_t tailWidth = 20;    // "ETA 1:02:03", "12.3 s...", "on cpu (libtorch)"
constexpr size_t shortTailWidth = 11;  // "ETA 1:02:03": what must fit on a narrow terminal
constexpr int shortestBar = 10;
constexpr int narrowestBar = 3;
constexpr int longestBar = 40;
constexpr int besideBar = static_cast<int>(2 + labelWidth + 1 + 1 + percentWidth + 2);  // without the bar

// The bar's width inside its brackets: as wide as the line allows beside a
// full tail, narrower on a narrow terminal so that the time left still fits;
// none at all where even that does not.
int barWidthFor(int usable) {
  const int wide = std::clamp(usable - besideBar - 2 - static_cast<int>(tailWidth), shortestBar, longestBar);
  if (besideBar + 2 + wide + static_cast<int>(shortTailWidth) <= usable) return wide;
  const int narrow = usable - besideBar - 2 - static_cast<int>(shortTailWidth);
  return narrow >= narrowestBar ? narrow : 0;
}

std::string padded(const std::string& text, size_t width, bool right = false) {
  const size_t columns = columnsOf(text);
  if (columns >= width) return text;
  const std::string fill(width - columns, ' ');
  return right ? fill + text : text + fill;
}

std::string bar(const StageProgress& stage, int width) {
  if (width == 0) return "";
  const double fraction = stage.fraction.value_or(0.0);
  const int filled = static_cast<int>(std::floor(fraction * width));
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
         "]";
}

// What follows the bar: the time it took, the time left, or what stopped it.
std::string tail(const StageProgress& stage, bool current, RunState state, Clock::time_point now) {
  if (stage.finished) return formatSeconds(secondsBetween(stage.started, *stage.finished));
  if (current && state == RunState::failed) return "failed";
  if (current && state == RunState::stopped) return "stopped";
  if (const auto left = secondsLeft(stage, now)) return "ETA " + formatClock(*left);
  if (!stage.device.empty()) return "on " + stage.device;
  // Still counting: not a bare time, which is what a finished stage shows.
  return formatSeconds(secondsBetween(stage.started, now)) + "...";
}

}  // namespace

std::vector<std::string> terminalBlock(const std::string& title, const JobProgress& progress, RunState state,
                                       Clock::time_point now, int columns) {
  const size_t usable = static_cast<size_t>(std::max(columns - 1, 1));
  std::vector<std::string> lines{fitColumns(displayable(title), usable)};
  if (const std::string note = audioStreamsNote(progress); !note.empty()) {
    lines.push_back(cutColumns("  " + note, usable));
  }
  const int barWidth = barWidthFor(static_cast<int>(usable));
  for (size_t i = 0; i < progress.stages.size(); ++i) {
    const StageProgress& stage = progress.stages[i];
    const bool current = i + 1 == progress.stages.size();
    const std::string label = padded(displayable(stageLabel(stage.name)), labelWidth);
    const std::string line = "  " + label + " " + bar(stage, barWidth) + (barWidth == 0 ? "" : " ") +
                             padded(percentText(stage), percentWidth, true) + "  " + tail(stage, current, state, now);
    lines.push_back(cutColumns(line, usable));
  }
  return lines;
}
