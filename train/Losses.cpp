/*
 * Scores an enhanced batch against its clean target, as a weighted sum to train on and as separate
 * values to report. enhancementLoss() compares the network's magnitude and phase with the
 * compressed clean spectrum, then synthesises the waveform once, and the waveform terms share that
 * result. The batch… functions return one value per row, in dB, and can serve as measures by
 * themselves. The frame-wise ones cut rows into 20-ms frames and average over a mask of frames
 * that matter, which is computed without gradient.
 */
#include "train/Losses.h"

#include <ATen/ATen.h>
#include <ATen/core/grad_mode.h>

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace {

constexpr double kTiny = 1e-8;
constexpr int64_t kFrame = 960;  // 20 ms at 48 kHz: the frames the frame-wise terms judge

// The energy of each whole 20-ms frame of each row [B, L] → [B, L / kFrame].
at::Tensor frameEnergies(const at::Tensor& x) {
  // A last partial frame is dropped: 2000 samples give 2 frames and leave 80 samples unjudged.
  const int64_t frames = x.size(-1) / kFrame;
  return at::square(x.narrow(-1, 0, frames * kFrame).reshape({x.size(0), frames, kFrame})).sum(-1);
}

// |x| folded onto [0, π]: a phase error of 2π is no error.
at::Tensor antiWrapped(const at::Tensor& x) {
  // An error of 6.0 rounds to one full turn and becomes |6.0 − 6.283| = 0.283. The rounding has
  // zero gradient, so the slope is that of the plain difference.
  return at::abs(x - 2 * M_PI * at::round(x / (2 * M_PI)));
}

// The compressed spectrum as real and imaginary parts, ln(1 + |X|)·e^(i·arg X).
std::pair<at::Tensor, at::Tensor> compressedParts(const at::Tensor& magnitude, const at::Tensor& phase) {
  return {magnitude * at::cos(phase), magnitude * at::sin(phase)};
}

// The same from a complex spectrum, differentiable where |X| is zero too.
std::pair<at::Tensor, at::Tensor> compressedParts(const at::Tensor& spectrum) {
  const at::Tensor re = at::real(spectrum), im = at::imag(spectrum);
  // The small constant keeps the square root's gradient finite at zero; there the size is 1e-6 and
  // the gain close to 1.
  const at::Tensor size = at::sqrt(re * re + im * im + 1e-12);
  const at::Tensor gain = at::log1p(size) / size;
  return {re * gain, im * gain};
}

at::Tensor squaredError(const std::pair<at::Tensor, at::Tensor>& a, const std::pair<at::Tensor, at::Tensor>& b) {
  return (at::square(a.first - b.first) + at::square(a.second - b.second)).mean();
}

// Phase errors weighted by the clean magnitude: where the speech is silent its
// phase is noise that no estimate can follow.
at::Tensor phaseLoss(const at::Tensor& estimate, const at::Tensor& clean, const at::Tensor& cleanMagnitude) {
  // Dividing by the mean brings the weights to about 1 on average, so a loud batch does not count
  // for more than a quiet one.
  const at::Tensor w = cleanMagnitude / (cleanMagnitude.mean() + kTiny);
  auto difference = [](const at::Tensor& p, int64_t axis) {
    return p.narrow(axis, 1, p.size(axis) - 1) - p.narrow(axis, 0, p.size(axis) - 1);
  };
  // A difference along an axis has one element fewer than the axis, so each takes the weight of
  // its later bin: 5 bins give 4 differences, weighted by bins 1 to 4.
  auto weightAlong = [&w](int64_t axis) { return w.narrow(axis, 1, w.size(axis) - 1); };
  const at::Tensor instantaneous = (w * antiWrapped(estimate - clean)).mean();
  // The difference of the two slopes is folded, not each slope by itself, so a wrap by 2π in
  // either phase cancels out.
  const at::Tensor groupDelay = (weightAlong(1) * antiWrapped(difference(estimate, 1) - difference(clean, 1))).mean();
  const at::Tensor frequency = (weightAlong(2) * antiWrapped(difference(estimate, 2) - difference(clean, 2))).mean();
  return instantaneous + groupDelay + frequency;
}

// The energy of each row of `signal` over that of `error`, in dB.
at::Tensor energyRatioDb(const at::Tensor& signal, const at::Tensor& error) {
  // The constants keep silent rows finite: two silent signals give 0 dB, and a perfect estimate of
  // a row with energy 1 stops at 80 dB.
  return 10 * at::log10((at::square(signal).sum(-1) + kTiny) / (at::square(error).sum(-1) + kTiny));
}

}  // namespace

at::Tensor batchSiSdr(const at::Tensor& estimate, const at::Tensor& reference) {
  const at::Tensor e = estimate - estimate.mean(-1, true);
  const at::Tensor r = reference - reference.mean(-1, true);
  // Projects the estimate on the reference, so its overall level does not matter: an estimate of
  // twice the reference gives a scale of 2 and no error.
  const at::Tensor scale = (e * r).sum(-1, true) / (at::square(r).sum(-1, true) + kTiny);
  const at::Tensor target = scale * r;
  return energyRatioDb(target, e - target);
}

// Unlike batchSiSdr(), a wrong level counts as error: half the reference leaves a quarter of its
// energy as error, about 6 dB.
at::Tensor batchSdr(const at::Tensor& estimate, const at::Tensor& reference) {
  return energyRatioDb(reference, estimate - reference);
}

at::Tensor batchSpeechFrameSdr(const at::Tensor& estimate, const at::Tensor& reference) {
  if (reference.size(-1) < kFrame) return at::zeros({reference.size(0)}, reference.options());
  const at::Tensor speech = frameEnergies(reference);
  const at::Tensor error = frameEnergies(estimate - reference);
  // The clamp keeps a few extreme frames from ruling the mean; a frame outside the limits passes
  // no gradient.
  const at::Tensor frameSdr = at::clamp(10 * at::log10((speech + kTiny) / (error + kTiny)), -10.0, 35.0);
  at::Tensor spoken;
  {
    at::NoGradGuard constant;
    const at::Tensor loudest = std::get<0>(speech.max(-1, /*keepdim=*/true));
    // Spoken frames lie within 40 dB (a factor of 1e-4) of the row's loudest. The second test
    // leaves a silent row with no frames, and the clamped divisor below then makes its result 0.
    spoken = ((speech > loudest * 1e-4) & (loudest > kTiny)).to(reference.scalar_type());
  }
  return (frameSdr * spoken).sum(-1) / at::clamp_min(spoken.sum(-1), 1.0);
}

namespace {

// The noise's reduction in dB in each 20-ms frame [B, frames], clamped to
// [floor, 20], and which frames the noise rules: at least 10 dB above the
// speech, within 40 dB of the row's loudest noise frame.
struct NoiseFrames {
  // `counted` is a mask of 0 and 1 per frame, `count` its sum per row.
  at::Tensor reductionDb, counted, count;
};

NoiseFrames noiseFrames(const at::Tensor& estimate, const at::Tensor& clean, const at::Tensor& noisy, double floorDb) {
  const at::Tensor noise = frameEnergies(noisy - clean), speech = frameEnergies(clean);
  NoiseFrames out;
  // What is left of the noise over what was there, so lower is better: a hundredth of the energy
  // gives −20 dB. At the floor the gradient is zero, and a frame gains nothing by going further.
  out.reductionDb = at::clamp(10 * at::log10((frameEnergies(estimate - clean) + kTiny) / (noise + kTiny)), floorDb, 20.0);
  {
    at::NoGradGuard constant;
    const at::Tensor loudest = std::get<0>(noise.max(-1, /*keepdim=*/true));
    out.counted = ((noise > 10 * speech) & (noise > loudest * 1e-4) & (loudest > kTiny)).to(clean.scalar_type());
  }
  out.count = out.counted.sum(-1);
  return out;
}

at::Tensor meanOverCounted(const at::Tensor& values, const NoiseFrames& frames) {
  return (values * frames.counted).sum(-1) / at::clamp_min(frames.count, 1.0);
}

}  // namespace

at::Tensor batchResidualSpread(const at::Tensor& estimate, const at::Tensor& clean, const at::Tensor& noisy) {
  if (clean.size(-1) < kFrame) return at::zeros({clean.size(0)}, clean.options());
  const NoiseFrames frames = noiseFrames(estimate, clean, noisy, -60.0);
  const at::Tensor mean = meanOverCounted(frames.reductionDb, frames).unsqueeze(-1);
  // The mean absolute deviation: frames at −10, −20 and −30 dB have a mean of −20 and a spread of
  // 6.7. An even reduction scores 0 however small it is, so this term does not ask for a deep one.
  const at::Tensor spread = meanOverCounted(at::abs(frames.reductionDb - mean), frames);
  return at::where(frames.count >= 2, spread, at::zeros_like(spread));
}

at::Tensor batchNoiseFloorReduction(const at::Tensor& estimate, const at::Tensor& clean, const at::Tensor& noisy) {
  if (clean.size(-1) < kFrame) return at::zeros({clean.size(0)}, clean.options());
  // The goal is the floor here, so frames already reduced that far stop pulling on the network.
  const NoiseFrames frames = noiseFrames(estimate, clean, noisy, -kNoiseFloorGoalDb);
  return meanOverCounted(frames.reductionDb, frames);
}

at::Tensor multiResolutionSpectralLoss(const at::Tensor& estimate, const at::Tensor& reference) {
  at::Tensor total = at::zeros({}, estimate.options());
  const int64_t lengths[] = {512, 1024, 2048};
  for (const int64_t length : lengths) {
    const at::Tensor window = at::hann_window(length, /*periodic=*/true, estimate.options());
    const auto magnitude = [&](const at::Tensor& x) {
      // Reflection pads half a window at each end, so the waves must be longer than 1024 samples
      // for the largest window.
      const at::Tensor s = at::stft(x, length, length / 4, length, window, /*center=*/true, "reflect",
                                    /*normalized=*/false, /*onesided=*/true, /*return_complex=*/true);
      return at::sqrt(at::square(at::real(s)) + at::square(at::imag(s)) + 1e-10);
    };
    const at::Tensor s = magnitude(reference), e = magnitude(estimate);
    // The norms run over the whole batch, so loud rows and bins dominate this term; the log error
    // below gives quiet bins an equal say.
    const at::Tensor convergence = at::norm(s - e) / (at::norm(s) + kTiny);
    const at::Tensor logError = at::abs(at::log(e + 1e-5) - at::log(s + 1e-5)).mean();
    total = total + convergence + logError;
  }
  return total / static_cast<double>(std::size(lengths));
}

LossTerms enhancementLoss(const at::Tensor& magnitude, const at::Tensor& phase, const at::Tensor& cleanSpectrum,
                          const at::Tensor& cleanWaves, const at::Tensor& noisyWaves, const LossWeights& weights) {
  const CompressedSpectrum clean = compress(cleanSpectrum);
  const auto cleanParts = compressedParts(clean.magnitude, clean.phase);
  // Waveform terms are taken from this synthesis, so their gradients reach magnitude and phase
  // through it. The consistency term analyses it again, because the spectrum of the synthesised
  // wave can differ from the one the network gave.
  const at::Tensor synthesis = synthesise(magnitude, phase, cleanWaves.size(1));
  // Ratios where higher is better enter negated, and dB values are divided by 10 to bring them
  // near the other terms: 15 dB of SI-SDR adds −1.5 times its weight, so the total can be
  // negative. The waveform error is taken relative to each row's own level before averaging.
  const std::vector<std::pair<std::string, std::pair<double, at::Tensor>>> terms{
      {"magnitude", {weights.magnitude, at::mse_loss(magnitude, clean.magnitude)}},
      {"complex", {weights.complex, squaredError(compressedParts(magnitude, phase), cleanParts)}},
      {"phase", {weights.phase, phaseLoss(phase, clean.phase, clean.magnitude)}},
      {"waveform",
       {weights.waveform, (at::abs(synthesis - cleanWaves).mean(1) / (at::abs(cleanWaves).mean(1) + kTiny)).mean()}},
      {"consistency", {weights.consistency, squaredError(compressedParts(analyse(synthesis)), cleanParts)}},
      {"si_sdr", {weights.siSdr, -batchSiSdr(synthesis, cleanWaves).mean() / 10}},
      {"sdr", {weights.sdr, -batchSdr(synthesis, cleanWaves).mean() / 10}},
      {"under_voice", {weights.underVoice, -batchSpeechFrameSdr(synthesis, cleanWaves).mean() / 10}},
      {"multi_resolution", {weights.multiResolution, multiResolutionSpectralLoss(synthesis, cleanWaves)}},
      {"steady_residual",
       {weights.steadyResidual, batchResidualSpread(synthesis, cleanWaves, noisyWaves).mean() / 10}},
      {"noise_floor",
       {weights.noiseFloor, batchNoiseFloorReduction(synthesis, cleanWaves, noisyWaves).mean() / 10}},
  };
  LossTerms out{at::zeros({}, magnitude.options()), {}};
  for (const auto& [name, term] : terms) {
    // A term of weight 0 is still computed and reported, but stays out of the sum: multiplying by
    // 0 would let a NaN through and keep its graph in the backward pass.
    if (term.first != 0) out.total = out.total + term.first * term.second;
    // The reported value is unweighted. Reading it waits for the device to finish computing it.
    out.values[name] = term.second.item<double>();
  }
  return out;
}
