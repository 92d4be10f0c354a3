#include "core/platform/Dft.h"

// Real DFTs through FFTW, which builds alike on Linux and macOS. Its planner
// keeps global state, shared with whatever else in the process plans with
// FFTW (the trainer's corpus does, on its loader threads): a lock of our own
// would guard only our plans, so FFTW takes its own planner lock around every
// plan made and destroyed.

#include <fftw3.h>

#include <vector>

namespace {

// Execution with the new-array functions needs no lock; the first call makes
// plan creation and destruction take FFTW's.
void makePlannerThreadSafe() {
  static const bool installed = (fftw_make_planner_thread_safe(), true);
  (void)installed;
}

fftw_complex* asFftw(std::complex<double>* values) { return reinterpret_cast<fftw_complex*>(values); }

}  // namespace

struct RealDft::Plans {
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;

  ~Plans() {
    if (forward) fftw_destroy_plan(forward);
    if (inverse) fftw_destroy_plan(inverse);
  }
};

std::unique_ptr<RealDft> RealDft::create(int length) {
  if (length < 2 || length % 2 != 0) return nullptr;
  // Callers' buffers come from ordinary allocations, so the plans must not
  // assume the alignment of the planning buffers. Estimated (not measured)
  // plans keep results identical from run to run.
  const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
  std::vector<double> real(static_cast<std::size_t>(length));
  std::vector<std::complex<double>> bins(static_cast<std::size_t>(length / 2 + 1));
  auto plans = std::make_unique<Plans>();
  makePlannerThreadSafe();
  plans->forward = fftw_plan_dft_r2c_1d(length, real.data(), asFftw(bins.data()), flags);
  plans->inverse = fftw_plan_dft_c2r_1d(length, asFftw(bins.data()), real.data(), flags);
  if (!plans->forward || !plans->inverse) return nullptr;
  return std::unique_ptr<RealDft>(new RealDft(length, std::move(plans)));
}

RealDft::RealDft(int length, std::unique_ptr<Plans> plans) : length_(length), plans_(std::move(plans)) {}

RealDft::~RealDft() = default;

void RealDft::forward(const double* frame, std::complex<double>* bins) const {
  // FFTW never writes the input of a real-to-complex transform.
  fftw_execute_dft_r2c(plans_->forward, const_cast<double*>(frame), asFftw(bins));
}

void RealDft::inverse(std::complex<double>* bins, double* frame) const {
  fftw_execute_dft_c2r(plans_->inverse, asFftw(bins), frame);
}
