#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The noise a system leaves, where a listener hears it. An output is split as
// SI-SDR splits it: its projection on the clean voice, and a residual (noise
// left and distortion). The input is split the same way, so the residual's
// level is told relative to the input's, each taken relative to its own
// projection: a system that only scales its input leaves the noise where it
// was, 0 dB, whatever the scale.

// Samples [begin, end) where two of the engine's chunks are cross-faded.
struct ChunkJoin {
  std::int64_t begin = 0, end = 0;
};

// The joins of the engine's chunks (1.25 s, hop 0.75 of a chunk, the last one
// ending at the end) over a buffer of `samples` samples; none for one chunk.
std::vector<ChunkJoin> engineChunkJoins(std::int64_t samples);

struct ResidualLevels {
  // How far the output's residual lies below the input's (dB, positive when
  // noise was taken away) in the frames where the voice is active, and in
  // those where it is silent; none when the item has no such frames.
  std::optional<double> underVoiceDb, inPausesDb;
  // Per join: the same figure over the pauses of the 0.2 s after the
  // cross-fade minus over those of the 0.2 s before it, where one chunk alone
  // made the output; a join whose windows hold less than 60 ms of pause, or
  // input noise there more than 40 dB below the voice, or that reach past
  // the item, has none. A network that leaves more noise in one
  // chunk than in the next is heard to pump. Pauses alone, because a system
  // may rightly leave more noise under the voice than between words.
  std::vector<double> joinStepsDb;
  // The same across a gap as long as a cross-fade in the middle of each
  // stretch one chunk alone makes (where it has room): how much the level
  // moves where no chunk changes, the measure's own spread on these items.
  std::vector<double> midChunkStepsDb;
};

// `output`, `clean` and `input` of one length (an output that is short counts
// as silence where it ends). Throws std::invalid_argument when `clean` and
// `input` differ in length.
ResidualLevels residualLevels(const std::vector<float>& output, const std::vector<float>& clean,
                              const std::vector<float>& input, const std::vector<ChunkJoin>& joins);
