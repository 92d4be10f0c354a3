#pragma once

#include <ATen/Tensor.h>

#include <map>
#include <string>

#include "train/TrainingStft.h"

// The terms of magnitude-and-phase enhancement training, each with its weight
// (a weight of zero leaves the term out of the sum; it is still reported).
struct LossWeights {
  double magnitude = 0.9;    // squared error of ln(1 + |X|)
  double complex = 0.1;      // squared error of the compressed complex spectrum
  double phase = 0.3;        // anti-wrapped phase, group delay, instantaneous frequency
  double waveform = 0.2;     // absolute error of the synthesised samples, relative to the clean level
  double consistency = 0.1;  // the synthesis analysed again, against the clean compressed spectrum
  double siSdr = 0.0;        // minus the scale-invariant SDR of the synthesis, in dB / 10
  double sdr = 0.0;          // minus the SDR of the synthesis as it stands (its level counts), in dB / 10
  double underVoice = 0.0;   // minus the SDR of each 20-ms frame of speech, averaged over the frames, in dB / 10
  double multiResolution = 0.0;  // spectral convergence and log-magnitude error at three frame lengths
  double steadyResidual = 0.0;   // the spread over time of how far the noise is taken down, in dB / 10
  double noiseFloor = 0.0;       // how far the noise is taken down where it rules (pauses), in dB / 10, to 40 dB
};

struct LossTerms {
  at::Tensor total;                       // the weighted sum, differentiable
  std::map<std::string, double> values;  // each term unweighted, for the log
};

// magnitude, phase: the network's estimates [B, F, T]; clean: the clean
// speech's spectrum [B, F, T] (complex) and samples [B, L]; noisy: the
// network's input samples [B, L].
LossTerms enhancementLoss(const at::Tensor& magnitude, const at::Tensor& phase, const at::Tensor& cleanSpectrum,
                          const at::Tensor& cleanWaves, const at::Tensor& noisyWaves, const LossWeights& weights);

// Scale-invariant SDR in dB of each row of estimate against reference [B, L].
at::Tensor batchSiSdr(const at::Tensor& estimate, const at::Tensor& reference);

// The SDR in dB of each 20-ms frame of each row where the reference speaks
// (within 40 dB of its loudest frame), each clamped to [-10, 35] dB, averaged
// over those frames [B]. The whole row's SDR is ruled by its loudest frames,
// so it barely sees noise left under quiet syllables and word endings; here
// every spoken frame counts alike. Rows shorter than a frame, or silent, give 0.
at::Tensor batchSpeechFrameSdr(const at::Tensor& estimate, const at::Tensor& reference);

// The multi-resolution spectral loss of estimate against reference [B, L], a
// scalar: at frames of 512, 1024 and 2048 samples (hop a quarter), the
// spectral convergence ‖|S| − |Ŝ|‖ / ‖|S|‖ plus the mean absolute error of the
// log magnitudes, averaged over the three. The engine's one frame length
// fixes its time and frequency resolution; these see the error at others.
at::Tensor multiResolutionSpectralLoss(const at::Tensor& estimate, const at::Tensor& reference);

// SDR in dB of each row of estimate against reference [B, L], the estimate
// taken at its own level: a gain of ½ alone costs 6 dB here and nothing in
// the scale-invariant measure.
at::Tensor batchSdr(const at::Tensor& estimate, const at::Tensor& reference);

// How unevenly the noise is taken down over time, in dB, for each row [B]:
// over the 20-ms frames where the noise (noisy − clean) is at least 10 dB
// above the speech, the mean absolute deviation of the residual's level
// (estimate − clean) relative to the noise's. A steady noise should come out
// steadily quieter; a network that takes less away near the ends of its
// input than in the middle makes what is left swing at the rate the
// engine's chunks meet, and one that gates frame by frame makes it flutter.
// Rows with fewer than two such frames give 0.
at::Tensor batchResidualSpread(const at::Tensor& estimate, const at::Tensor& clean, const at::Tensor& noisy);

// How far the noise is taken down, in dB (negative), over the same frames
// as batchResidualSpread, each frame's reduction counted only to
// kNoiseFloorGoalDb: a term on it asks for quiet pauses, which the terms
// on the speech's frames leave to the whole crop's SDR, without asking for
// a silence deeper than anyone hears under a voice. Rows without such
// frames give 0.
inline constexpr double kNoiseFloorGoalDb = 40.0;
at::Tensor batchNoiseFloorReduction(const at::Tensor& estimate, const at::Tensor& clean, const at::Tensor& noisy);
