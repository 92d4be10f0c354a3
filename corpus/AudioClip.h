#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/chunks/SampleRate.h"

// The corpus's audio files: mono, 48000 Hz, any format the sound-file library
// reads (the corpus script writes 16-bit FLAC).
inline constexpr int corpusSampleRate = kSampleRate;

// `count` samples from `start` of a 48 kHz mono file, as float; zeros past the
// end, and before the beginning when `start` is negative (a short file placed
// at an offset inside a longer crop).
// Throws std::runtime_error naming the file when it cannot be read or is not 48 kHz mono.
std::vector<float> readClip(const std::string& path, int64_t start, int64_t count);

// The same clip reached by decoding the file from its start: readClip's way
// where the library cannot seek to the clip.
std::vector<float> readClipFromStart(const std::string& path, int64_t start, int64_t count);

// The file's length in frames; throws as readClip does.
int64_t clipLength(const std::string& path);

// Writes samples as a 48 kHz mono float WAV, nothing lost: the form the
// evaluation's systems and the benchmarks take. Throws std::runtime_error
// naming the file when it cannot be written whole.
void writeFloatWav(const std::vector<float>& samples, const std::string& path);
