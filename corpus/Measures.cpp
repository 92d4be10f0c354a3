/*
 * Measures signals in two independent ways: siSdr compares an estimate with a reference sample by
 * sample, and energyShareAbove sums the power spectrum of one whole signal. Only the second uses
 * FFTW, through a plan made and destroyed within the call.
 */
#include "corpus/Measures.h"

#include <fftw3.h>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "corpus/AudioClip.h"
#include "corpus/FftwPlanner.h"

namespace {

// Added to energies summed over the signal, not averaged, so its relative weight shrinks as
// signals grow longer.
constexpr double energyFloor = 1e-10;

double mean(const float* signal, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += signal[i];
  return count ? sum / static_cast<double>(count) : 0;
}

// |X[k]|² of the real DFT of `signal`, for k = 0 … count/2.
std::vector<double> powerSpectrum(const float* signal, size_t count) {
  // FFTW takes the length as an int.
  if (count > static_cast<size_t>(INT_MAX)) throw std::invalid_argument("a signal too long for one DFT");
  std::vector<double> input(signal, signal + count);
  std::vector<fftw_complex> bins(count / 2 + 1);
  makeFftwPlannerThreadSafe();
  // FFTW_ESTIMATE leaves the arrays untouched while planning; a measuring plan would overwrite the
  // input already filled in.
  const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(count), input.data(), bins.data(), FFTW_ESTIMATE);
  if (!plan) throw std::runtime_error("cannot plan a DFT of " + std::to_string(count) + " samples");
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> power(bins.size());
  for (size_t k = 0; k < bins.size(); ++k) power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
  return power;
}

}  // namespace

double siSdr(const float* estimate, const float* reference, size_t count) {
  const double estimateMean = mean(estimate, count), referenceMean = mean(reference, count);
  double dot = 0, referenceEnergy = 0;
  for (size_t i = 0; i < count; ++i) {
    const double r = reference[i] - referenceMean;
    dot += (estimate[i] - estimateMean) * r;
    referenceEnergy += r * r;
  }
  // The least-squares gain from reference to estimate. An estimate of exactly twice the reference
  // gives 2 and no error, so loudness alone costs nothing.
  const double projection = referenceEnergy > 0 ? dot / referenceEnergy : 0;
  double targetEnergy = 0, errorEnergy = 0;
  for (size_t i = 0; i < count; ++i) {
    const double target = projection * (reference[i] - referenceMean);
    const double error = (estimate[i] - estimateMean) - target;
    targetEnergy += target * target;
    errorEnergy += error * error;
  }
  return 10 * std::log10((targetEnergy + energyFloor) / (errorEnergy + energyFloor));
}

double energyShareAbove(const float* signal, size_t count, double cutoffHz) {
  if (count == 0) return 0;
  const std::vector<double> power = powerSpectrum(signal, count);
  double total = 0, above = 0;
  for (size_t k = 0; k < power.size(); ++k) {
    // Bins between DC and Nyquist stand for their mirror image too.
    const bool unpaired = k == 0 || 2 * k == count;
    // A count of 4 weights bins 0, 1 and 2 by 1, 2 and 1; an odd count of 5 has no Nyquist bin, so
    // the weights are 1, 2 and 2.
    const double energy = unpaired ? power[k] : 2 * power[k];
    total += energy;
    // With 480 samples the bins lie 100 Hz apart, so a cutoff of 8000 Hz leaves out bin 80 and
    // counts from bin 81.
    if (static_cast<double>(k) * corpusSampleRate / static_cast<double>(count) > cutoffHz) above += energy;
  }
  return total > 0 ? above / total : 0;
}
