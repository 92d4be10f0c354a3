#pragma once

#include <string>

#include "engine/pipeline/Media.h"
#include "engine/protocol/EventStream.h"
#include "engine/protocol/Options.h"
#include "engine/tool/MediaFacts.h"

// Writes the blended track as the user's result, next to the input (or in
// --output-dir) under a name that never overwrites a file: a stereo WAV for
// export "audio", the input's picture with this sound for "video". Emits the
// export stage and its progress; returns the output path.
std::string exportResult(EventSink& events, const Media::TrackBlocks& blend, const Options& options,
                         const std::string& exportKind, const MediaFacts& facts);

// Fails, before any work, when the folder the result goes to cannot take
// it: EngineError("export_failed", what is wrong with it, in plain words).
void requireOutputFolder(const Options& options);

// <dir>/<base>_quietlark[_<speed>x][ <n>].<ext>, the first name not taken;
// <base> is the input's name without its extension, or with it when
// `wholeName` (--output-name file).
std::string makeOutputPath(const std::string& input, const std::string& directory,
                           const std::string& exportKind, double speed, bool wholeName = false);

// "audio" when a video export is asked of an input without a picture, else
// the export unchanged.
std::string effectiveExport(const std::string& exportKind, bool hasVideo);

// The speed as "%.6g" without trailing zeros: 1.5, 2, 0.75, 1.23457.
std::string formatSpeed(double speed);
