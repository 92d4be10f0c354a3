/*
 * Resolves the ffmpeg path afresh on each call; nothing is cached here.
 */
#include "engine/protocol/MediaTool.h"

#include "platform/Environment.h"

std::string ffmpegPath() { return environmentValue(ffmpegVariable).value_or(defaultFfmpegPath); }
