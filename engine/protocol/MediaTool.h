#pragma once

#include <string>

// The ffmpeg that the engine runs, and that a host, the evaluation and the
// benchmarks run beside it, found by one rule: the value of QUIETLARK_FFMPEG
// whenever the variable is present, the empty value included (whose launch
// then fails, and says so), else the platform's usual place.
inline constexpr const char* ffmpegVariable = "QUIETLARK_FFMPEG";
#ifdef __APPLE__
inline constexpr const char* defaultFfmpegPath = "/opt/homebrew/bin/ffmpeg";
#else
inline constexpr const char* defaultFfmpegPath = "/usr/bin/ffmpeg";
#endif

std::string ffmpegPath();

// A path as an ffmpeg input or output argument. ffmpeg reads an argument that
// starts with "-" as an option and one with "name:" as a protocol ("pipe:1",
// "http://..."); the "file:" protocol makes it name the file itself, whatever
// the path looks like.
inline std::string fileArgument(const std::string& path) { return "file:" + path; }
