#pragma once

#include <vector>

struct MixtureParams {
  double snrDb = 0;        // speech-to-noise energy ratio of the mixture
  double levelDb = -25;    // RMS level of the noisy mixture in dBFS; the clean target gets the same gain
  bool cleanOnly = false;  // the noisy input is the clean crop itself (no noise)
  double bandLimitHz = 0;  // 0: full band; else clean and noisy are both low-passed there
  // The voice's own band: when set below the full band, the noise is low-passed
  // there too, so the input holds nothing above the voice that the target
  // lacks. A band-limited recording is band-limited as a whole, its noise
  // included; noise left above the voice would teach the network to take away
  // whatever lies above a voice's band, a full-band voice's high band too.
  double voiceBandHz = 0;
};

struct Mixture {
  std::vector<float> clean;  // the target the network should produce
  std::vector<float> noisy;  // its input
};

// Mixes a clean crop and a noise crop of the same length. Band-limiting comes
// first, so the SNR and the level hold for the signals returned. Silent parts
// have no ratio: a silent noise crop leaves the clean one alone, and a silent
// clean crop gives the noise alone (at the level asked, with a silent target).
// Samples are not clipped: at high levels the peaks of float audio may pass ±1.
// Throws std::invalid_argument when the lengths differ (the noise is unused,
// and may be empty, for a clean-only mixture).
Mixture mixSignals(const std::vector<float>& clean, const std::vector<float>& noise, const MixtureParams& params);

// The same for speech heard otherwise than the target asks for it (in a room,
// say): the input is `heard` with the noise, the SNR is that of `heard`, and
// `target` gets the input's gain. Throws std::invalid_argument when the
// lengths differ.
Mixture mixSignals(const std::vector<float>& target, const std::vector<float>& heard, const std::vector<float>& noise,
                   const MixtureParams& params);

// The mean power of a signal (0 for an empty one), and the same in dB relative
// to a full-scale square wave (dBFS of its RMS); a silent signal gives -inf.
double meanPower(const std::vector<float>& signal);
double rmsDb(const std::vector<float>& signal);
