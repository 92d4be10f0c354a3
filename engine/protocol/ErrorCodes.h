#pragma once

#include <array>

// The codes of the `error` event, which a host keys on. All but the last two
// are raised as EngineError where the failure is found; the entry point
// gives "disk" and "unexpected" to the platform's and the core's failures.
namespace errorCode {
inline constexpr const char* usage = "usage";                    // malformed command line, command or export
inline constexpr const char* badSpeed = "bad_speed";             // speed outside 0.1 to 100, or work files of another
inline constexpr const char* badMix = "bad_mix";                 // mix outside 0 to 1
inline constexpr const char* missingFile = "missing_file";       // the input, or `mix`'s work files
inline constexpr const char* unreadable = "unreadable";          // ffmpeg cannot read the input
inline constexpr const char* noAudio = "no_audio";               // no audio stream, or one without samples
inline constexpr const char* extractFailed = "extract_failed";   // extraction, or a work file that is no mono float WAV
inline constexpr const char* speedFailed = "speed_failed";       // the tempo change
inline constexpr const char* exportFailed = "export_failed";     // the output folder or the video export
inline constexpr const char* disk = "disk";                      // out of space
inline constexpr const char* unexpected = "unexpected";          // anything else
}  // namespace errorCode

inline constexpr std::array<const char*, 11> allErrorCodes{
    errorCode::usage,         errorCode::badSpeed,    errorCode::badMix,       errorCode::missingFile,
    errorCode::unreadable,    errorCode::noAudio,     errorCode::extractFailed, errorCode::speedFailed,
    errorCode::exportFailed,  errorCode::disk,        errorCode::unexpected};
