#pragma once

#include <string>

#include "engine/tool/PlaybackSpeed.h"

// The files a run keeps in its work directory, under fixed names, so that a
// later `mix` finds what `process` left there.
inline constexpr const char* originalWavName = "original.wav";      // extracted input track
inline constexpr const char* beforeWavName = "before.wav";          // tempo-changed dry track
inline constexpr const char* afterWavName = "after.wav";            // enhanced track
inline constexpr const char* cleanStereoWavName = "clean_stereo.wav";  // video export's sound

// `name` appended to `workDir` as one path component ("" + name is name).
std::string workFilePath(const std::string& workDir, const std::string& name);

// The work file of the dry track: "before.wav" after a tempo change, else
// "original.wav".
std::string dryTrackPath(const std::string& workDir, double speed);

// "audio" when a video export is asked of an input without a picture.
std::string effectiveExport(const std::string& exportKind, bool hasVideo);
