#pragma once

#include <array>
#include <cmath>
#include <string>

// The files a run keeps in its work directory, under fixed names, so that a
// later `mix` finds what `process` left there, and a host what to remix,
// play or remove.
inline constexpr const char* originalWavName = "original.wav";      // extracted input track
inline constexpr const char* beforeWavName = "before.wav";          // tempo-changed dry track
inline constexpr const char* afterWavName = "after.wav";            // enhanced track
inline constexpr const char* cleanStereoWavName = "clean_stereo.wav";  // video export's sound, removed after it

inline constexpr std::array<const char*, 4> workFileNames{originalWavName, beforeWavName, afterWavName,
                                                          cleanStereoWavName};

// The one test of "the speed is not 1" that every stage shares: the speed
// stage, the dry work file, the output name's tag, and whether the export
// copies the picture or re-times it.
inline bool speedDiffersFromOne(double speed) { return std::fabs(speed - 1.0) >= 1e-6; }

// `name` appended to `workDir` as one path component ("" + name is name).
std::string workFilePath(const std::string& workDir, const std::string& name);

// The work file of the dry track (the one the network is given and the mix
// blends with): "before.wav" after a tempo change, else "original.wav".
std::string dryTrackPath(const std::string& workDir, double speed);
