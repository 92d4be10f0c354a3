#pragma once

#include <functional>
#include <optional>
#include <string>

// ffmpeg's "-progress" report: "key=value" lines, of which "out_time_us="
// tells how far the output has got. Its bytes come from the tool and are
// read as they arrive, a line possibly split across reads.

using ProgressCallback = std::function<void(double fraction)>;

// The fraction of a run of `duration` seconds that one report line gives, in
// [0, 1]: only an "out_time_us=" line whose value parses gives one.
std::optional<double> reportedFraction(const std::string& line, double duration);

// Hands the fraction of every complete line in `pending` to the callback and
// keeps the incomplete rest for the next read.
void consumeProgressLines(std::string& pending, const ProgressCallback& progress, double duration);
