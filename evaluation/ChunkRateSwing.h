#pragma once

#include <cstdint>
#include <vector>

// Whether an output's level swings at the rate the engine's chunks meet. The
// enhancer joins chunks every hop (45000 samples, 1.0667 Hz at 48 kHz); a
// network whose output level depends on where in its chunk a sound falls
// leaves the same level pattern in every chunk, which a listener hears as
// pumping of the noise left behind, and which shows as one line in the
// spectrum of the output's level envelope.

struct ChunkRateSwing {
  // Amplitude of the envelope's component at the chunk rate over the median of
  // the neighbouring rates' (0.6 to 1.6 Hz, without the chunk rate's own
  // main lobe), in dB: about 0 where nothing is periodic at the chunk rate.
  double swingDb = 0;
  // Peak-to-peak of the envelope folded at the hop (its mean level at each of
  // 15 places within the hop, averaged over every hop), in dB.
  double foldedRangeDb = 0;
  // Mean and standard deviation of the envelope's frames, in dB.
  double meanDb = 0, spreadDb = 0;
};

// The level envelope of `signal`: energy of each whole 20 ms frame in dB.
std::vector<double> levelEnvelopeDb(const std::vector<float>& signal);

// The swing of `signal`'s envelope at the rate of chunks `hop` samples apart,
// starting at sample 0. The last `tailSamples` are left out (the engine's last
// chunk ends at the end of the track, off the grid of the others). Frames
// whose `keep` flag is false (speech, say) count neither in the folded levels
// nor in the mean and spread, and enter the spectrum at the kept frames'
// mean level. `keep` empty keeps every frame. Throws std::invalid_argument
// when fewer than three hops remain.
ChunkRateSwing chunkRateSwing(const std::vector<float>& signal, std::int64_t hop, std::int64_t tailSamples,
                              const std::vector<bool>& keep = {});

// The part of the swing at the chunk rate that the chunks put there, from runs
// of one noise whose start moved by equal steps over a hop, each joined on the
// same grid of chunks. A line the noise carries of its own (a machine's cycle
// close to the chunk rate, which a single track of tens of seconds cannot tell
// from it) turns its phase with the noise's start and cancels in the mean of
// the runs' components; the grid's own line keeps its phase and stays. In dB
// over the median of the runs' neighbouring rates, as `swingDb` (where nothing
// is periodic it reads below 0: the runs' random parts cancel too). `keep` and
// `tailSamples` as for chunkRateSwing; every run must have the same length.
// Throws std::invalid_argument for fewer than two runs.
double gridLockedSwingDb(const std::vector<std::vector<float>>& runs, std::int64_t hop, std::int64_t tailSamples,
                         const std::vector<bool>& keep = {});
