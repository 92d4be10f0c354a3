#pragma once

#include <string>
#include <vector>

// The work files' sound, made by ffmpeg: the first audio stream of `input`
// mixed down to one channel at 48000 Hz as 32-bit float WAV. Tool failures
// raise EngineError("extract_failed", its last diagnostics).
void extractAudio(const std::string& input, const std::string& output);

// `input` (a work file) played `speed` times as fast at the same pitch.
// Tool failures raise EngineError("speed_failed", ...).
void changeTempo(const std::string& input, const std::string& output, double speed);

// ffmpeg's atempo filters for `speed`: one filter takes no factor below 0.5, so
// slower speeds become a chain of halvings and one remaining factor.
std::string atempoChain(double speed);

// The arguments of the two runs, after the runner's leading ones.
std::vector<std::string> extractArguments(const std::string& input, const std::string& output);
std::vector<std::string> tempoArguments(const std::string& input, const std::string& output,
                                        double speed);
