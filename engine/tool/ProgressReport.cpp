/*
 * Turns progress bytes gathered so far into fractions for a callback. Whole lines are cut off the
 * front of a buffer that the caller keeps between reads, and each is decoded and parsed by itself.
 */
#include "engine/tool/ProgressReport.h"

#include <algorithm>

#include "platform/DecimalText.h"
#include "engine/tool/ToolText.h"

namespace {

const std::string progressKey = "out_time_us=";

}  // namespace

std::optional<double> reportedFraction(const std::string& line, double duration) {
  if (line.compare(0, progressKey.size(), progressKey) != 0) return std::nullopt;
  std::optional<double> micros = parseDouble(line.substr(progressKey.size()));
  if (!micros) return std::nullopt;
  // Microseconds to seconds, then to a share of the run: 30000000 with a duration of 120 gives
  // 0.25.
  double fraction = *micros / 1000000.0 / duration;
  if (!(fraction >= 0)) fraction = 0;  // negative or NaN
  return std::min(fraction, 1.0);
}

void consumeProgressLines(std::string& pending, const ProgressCallback& progress, double duration) {
  size_t start = 0;
  for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
    // Decoding waits for the whole line, so a character split across two reads is not replaced.
    std::string line = decodeUtf8(pending.substr(start, end - start));
    if (auto fraction = reportedFraction(line, duration)) progress(*fraction);
    start = end + 1;
  }
  pending.erase(0, start);
}
