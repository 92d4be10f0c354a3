#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The work files' form: mono WAV of 32-bit IEEE float samples, 48000 Hz.

// Reads a work file. A file of another form raises EngineError("extract_failed",
// "not a WAV: " / "no audio data: " / "not mono float: " + path); a file that
// cannot be read raises std::system_error.
std::vector<float> readMonoWav(const std::string& path);

// The same on the bytes of a whole file already in memory; `path` names the
// file in the errors.
std::vector<float> monoWavSamples(const unsigned char* bytes, std::size_t size, const std::string& path);

// Replaces the file at `path` with the samples. Platform errors as
// std::system_error (ENOSPC when the disk is full).
void writeMonoWav(const std::vector<float>& samples, const std::string& path);
