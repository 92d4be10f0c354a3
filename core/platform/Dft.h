#pragma once

#include <complex>
#include <memory>

// Unnormalised double-precision DFTs of one real frame of a fixed even length N,
// over the platform's FFT library. Plans are made once; executing one is
// thread-safe and allocates nothing.
class RealDft {
 public:
  // Nothing when the library cannot plan a transform of this length.
  static std::unique_ptr<RealDft> create(int length);
  ~RealDft();
  RealDft(const RealDft&) = delete;
  RealDft& operator=(const RealDft&) = delete;

  int length() const { return length_; }
  int binCount() const { return length_ / 2 + 1; }

  // bins[k] = Σ_m frame[m]·e^(−2πi·k·m/N) for k = 0 … N/2.
  void forward(const double* frame, std::complex<double>* bins) const;

  // frame[m] = Σ_k Y[k]·e^(+2πi·k·m/N) over the conjugate-symmetric Y whose
  // bins 0 … N/2 are given (the imaginary parts of bins 0 and N/2 are taken as
  // zero). No 1/N scaling. `bins` is used as scratch and overwritten.
  void inverse(std::complex<double>* bins, double* frame) const;

 private:
  struct Plans;
  RealDft(int length, std::unique_ptr<Plans> plans);

  int length_;
  std::unique_ptr<Plans> plans_;
};
