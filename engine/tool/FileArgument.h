#pragma once

#include <string>

// A path as an ffmpeg input or output argument. ffmpeg reads an argument that
// starts with "-" as an option and one with "name:" as a protocol ("pipe:1",
// "http://..."); the "file:" protocol makes it name the file itself, whatever
// the path looks like.
inline std::string fileArgument(const std::string& path) { return "file:" + path; }
