// The scan's backward sweep against autograd through the scan written step by
// step, and against finite differences, in double precision.
#include <ATen/ATen.h>
#include <gtest/gtest.h>
#include <torch/csrc/autograd/autograd.h>

#include <string>
#include <vector>

#include "core/kernels/Kernels.h"
#include "train/ScanFunction.h"
#include "train/ScanGradient.h"

namespace {

// Checks the gradients of the selective scan in three ways. From a ScanCase, makeInputs draws
// seven tensors, and stepByStep runs the recurrence on them in plain tensor operations, which
// makes it the reference. In double precision, the backward sweep is held against autograd through
// that reference and against central differences of it. In float, the differentiable scans are
// compared with it in both output and gradients. The seven tensors travel as a bare vector, so
// makeInputs, stepByStep, sweepGradients and kInputNames must keep one order.
struct ScanCase {
  std::string name;
  int64_t b, l, d, r;
  bool reverse;
  double stepBias;  // added to the step-size bias: 25 puts softplus in its linear range
};

std::ostream& operator<<(std::ostream& out, const ScanCase& c) { return out << c.name; }

struct ScanInputs {
  std::vector<at::Tensor> all;  // u, xz, xdbl, dtw, dtb, alog, dv
};

ScanInputs makeInputs(const ScanCase& c, at::ScalarType type) {
  // The fixed seed gives a case the same inputs on each run; the output gradients drawn later in a
  // test continue the same random stream.
  at::manual_seed(7);
  const auto o = at::TensorOptions().dtype(type);
  // A row of xdbl holds r values for the step size, then kStateSize input weights and kStateSize
  // output weights. The step bias centres on -2, where softplus gives about 0.13; a stepBias of 25
  // moves it to about 23, past the threshold of 20 that stepByStep uses.
  return {{at::randn({c.b, c.l, c.d}, o), at::randn({c.b, c.l, 2 * c.d}, o),
           at::randn({c.b, c.l, c.r + 2 * kStateSize}, o) * 0.5, at::randn({c.d, c.r}, o) * 0.5,
           at::randn({c.d}, o) * 0.5 - 2 + c.stepBias,
           at::log(at::arange(1, kStateSize + 1, o)).repeat({c.d, 1}) + at::randn({c.d, kStateSize}, o) * 0.1,
           at::randn({c.d}, o)}};
}

// The recurrence position by position in plain operations of the inputs' type.
at::Tensor stepByStep(const std::vector<at::Tensor>& in, bool reverse) {
  const at::Tensor &u = in[0], &xz = in[1], &xdbl = in[2], &dtw = in[3], &dtb = in[4], &alog = in[5], &dv = in[6];
  const int64_t b = u.size(0), l = u.size(1), d = u.size(2), r = dtw.size(1);
  // The exponential keeps a below zero whatever alog holds, so with a positive step the decay
  // exp(delta * a) stays under 1.
  const at::Tensor a = -at::exp(alog);
  at::Tensor h = at::zeros({b, d, kStateSize}, u.options());
  std::vector<at::Tensor> out(static_cast<size_t>(l));
  for (int64_t s = 0; s < l; ++s) {
    // In reverse with l = 7, step 0 reads position 6 and step 6 reads position 0. Results are
    // stored at t, not s, so the output keeps the order of the input.
    const int64_t t = reverse ? l - 1 - s : s;
    const at::Tensor row = xdbl.select(1, t);
    // The r values times the transposed r-column weight give one step size per channel. Above 20
    // this softplus returns its argument unchanged.
    const at::Tensor delta = at::softplus(at::matmul(row.narrow(1, 0, r), dtw.t()) + dtb, 1, 20);
    // Just the second half of xz is read, as the gate; the gradient of its first half is therefore
    // zero, and the sweep has to report that too.
    const at::Tensor ut = u.select(1, t), z = xz.select(1, t).narrow(1, d, d);
    // The old state decays and the input enters scaled by the step. Assigning a new tensor, not
    // writing in place, keeps each earlier state intact for autograd.
    h = at::exp(delta.unsqueeze(2) * a) * h + (delta * ut).unsqueeze(2) * row.narrow(1, r, kStateSize).unsqueeze(1);
    const at::Tensor y = (h * row.narrow(1, r + kStateSize, kStateSize).unsqueeze(1)).sum(2) + dv * ut;
    // The gate z * sigmoid(z) is applied to the output alone, so it never feeds back into the
    // state.
    out[static_cast<size_t>(t)] = y * z * at::sigmoid(z);
  }
  return at::stack(out, 1);
}

std::vector<at::Tensor> sweepGradients(const std::vector<at::Tensor>& in, bool reverse, const at::Tensor& gy) {
  const ScanGradients g = selectiveScanBackward(in[0], in[1], in[2], in[3], in[4], in[5], in[6], reverse, gy);
  return {g.u, g.xz, g.xdbl, g.dtw, g.dtb, g.alog, g.dv};
}

const char* const kInputNames[] = {"u", "xz", "xdbl", "dt_proj.weight", "dt_proj.bias", "A_log", "D"};

class ScanGradientTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanGradientTest, MatchesAutogradThroughTheStepByStepScan) {
  const ScanCase c = GetParam();
  ScanInputs inputs = makeInputs(c, at::kDouble);
  for (at::Tensor& t : inputs.all) t.requires_grad_(true);
  const at::Tensor y = stepByStep(inputs.all, c.reverse);
  // Random weights on the outputs, unlike equal ones, also expose gradients credited to the wrong
  // position or channel.
  const at::Tensor gy = at::randn(y.sizes(), y.options());
  const std::vector<at::Tensor> expected = torch::autograd::grad({y}, inputs.all, {gy});
  std::vector<at::Tensor> detached;
  for (const at::Tensor& t : inputs.all) detached.push_back(t.detach());
  const std::vector<at::Tensor> got = sweepGradients(detached, c.reverse, gy);
  for (size_t i = 0; i < got.size(); ++i) {
    // An element may differ by 1e-10 plus 1e-9 of its expected size, which is possible because
    // both sides are exact derivatives in double precision.
    EXPECT_TRUE(at::allclose(got[i], expected[i], 1e-9, 1e-10))
        << kInputNames[i] << ": max |diff| " << (got[i] - expected[i]).abs().max().item<double>();
  }
}

TEST_P(ScanGradientTest, MatchesFiniteDifferences) {
  const ScanCase c = GetParam();
  const ScanInputs inputs = makeInputs(c, at::kDouble);
  const at::Tensor gy = at::randn({c.b, c.l, c.d}, at::kDouble);
  const std::vector<at::Tensor> got = sweepGradients(inputs.all, c.reverse, gy);
  constexpr double kStep = 1e-6;
  for (size_t i = 0; i < inputs.all.size(); ++i) {
    // A few coordinates of each input, spread over it.
    const int64_t n = inputs.all[i].numel();
    // With n = 70 the stride is 14 and five coordinates are tried (0, 14, 28, 42, 56); with n = 5
    // it is 1 and all are.
    for (int64_t j = 0; j < n; j += std::max<int64_t>(1, n / 5)) {
      std::vector<at::Tensor> plus, minus;
      for (const at::Tensor& t : inputs.all) {
        plus.push_back(t.clone());
        minus.push_back(t.clone());
      }
      // The flattened view shares storage with the clone, so this changes that one element of it.
      // Hence the deep copies: plus, minus and the inputs must not share memory.
      plus[i].view(-1)[j] += kStep;
      minus[i].view(-1)[j] -= kStep;
      // Central difference of the scalar sum(y * gy), whose gradient is what the sweep returns for
      // gy. Its own truncation and rounding error is why the tolerance below is wider than in the
      // autograd test.
      const double numeric =
          ((stepByStep(plus, c.reverse) - stepByStep(minus, c.reverse)) * gy).sum().item<double>() / (2 * kStep);
      const double analytic = got[i].view(-1)[j].item<double>();
      EXPECT_NEAR(analytic, numeric, 1e-6 * std::max(1.0, std::abs(numeric))) << kInputNames[i] << "[" << j << "]";
    }
  }
}

using Scan = at::Tensor (*)(const at::Tensor&, const at::Tensor&, const at::Tensor&, const at::Tensor&,
                            const at::Tensor&, const at::Tensor&, const at::Tensor&, bool);

// Both differentiable scans against autograd through the plain scan in float:
// the engine's kernel forward with the sweep backward, and the composition
// the trainer takes on other devices, recomputed and differentiated in the
// backward pass.
at::Tensor kernelScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                      const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse) {
  return differentiableScan(u, xz, xdbl, dtw, dtb, alog, dv, reverse, processVectorWidth());
}

at::Tensor composedScan(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl, const at::Tensor& dtw,
                        const at::Tensor& dtb, const at::Tensor& alog, const at::Tensor& dv, bool reverse) {
  return composedDifferentiableScan(u, xz, xdbl, dtw, dtb, alog, dv, reverse);
}

// Rows of 7 positions × 5 values differentiated three at a time.
at::Tensor composedScanInSlices(const at::Tensor& u, const at::Tensor& xz, const at::Tensor& xdbl,
                                const at::Tensor& dtw, const at::Tensor& dtb, const at::Tensor& alog,
                                const at::Tensor& dv, bool reverse) {
  // The last argument counts state values: three rows of 7 × 5 × kStateSize. It matches the l and
  // d of the "sliced" case and has to change with them.
  return composedDifferentiableScan(u, xz, xdbl, dtw, dtb, alog, dv, reverse, 3 * 7 * 5 * kStateSize);
}

struct NamedScan {
  const char* name;
  Scan scan;
};
const NamedScan kScans[] = {{"kernel", kernelScan}, {"composition", composedScan}};

void expectScanAgreesInFloat(const NamedScan& s, const ScanCase& c) {
  ScanInputs inputs = makeInputs(c, at::kFloat);
  for (at::Tensor& t : inputs.all) t.requires_grad_(true);
  const auto& in = inputs.all;
  const at::Tensor y = s.scan(in[0], in[1], in[2], in[3], in[4], in[5], in[6], c.reverse);
  // Built from the same leaf tensors but as a graph of its own, so taking gradients through y does
  // not release what the second grad call needs.
  const at::Tensor reference = stepByStep(in, c.reverse);
  EXPECT_TRUE(at::allclose(y, reference, 1e-4, 1e-5)) << s.name;
  const at::Tensor gy = at::randn(y.sizes(), y.options());
  const std::vector<at::Tensor> got = torch::autograd::grad({y}, in, {gy});
  const std::vector<at::Tensor> expected = torch::autograd::grad({reference}, in, {gy});
  for (size_t i = 0; i < got.size(); ++i) {
    // The tolerance follows the largest expected gradient of the tensor: a peak of 50 allows 5e-3,
    // while any peak below 1 allows 1e-4.
    const double scale = expected[i].abs().max().item<double>();
    EXPECT_LT((got[i] - expected[i]).abs().max().item<double>(), 1e-4 * std::max(1.0, scale))
        << s.name << " " << kInputNames[i];
  }
}

TEST_P(ScanGradientTest, DifferentiableScansAgreeInFloat) {
  for (const NamedScan& s : kScans) expectScanAgreesInFloat(s, GetParam());
}

// Ten rows differentiated in slices of 3, 3, 3 and 1: the gradients of the
// weights the slices share add up to those of the whole.
TEST(ComposedScanTest, DifferentiatesInSlicesOfRowsAsWhole) {
  for (const bool reverse : {false, true}) {
    expectScanAgreesInFloat({"sliced composition", composedScanInSlices}, ScanCase{"sliced", 10, 7, 5, 3, reverse, 0});
  }
}

// The numbers are b, l, d and r. A single position has no earlier state to carry, so both
// directions must cope with an empty history.
INSTANTIATE_TEST_SUITE_P(Cases, ScanGradientTest,
                         ::testing::Values(ScanCase{"forward", 2, 7, 5, 3, false, 0},
                                           ScanCase{"reverse", 2, 7, 5, 3, true, 0},
                                           ScanCase{"one_position", 3, 1, 4, 2, false, 0},
                                           ScanCase{"one_position_reverse", 3, 1, 4, 2, true, 0},
                                           ScanCase{"large_steps", 1, 6, 3, 2, true, 25},
                                           ScanCase{"wide_rank", 2, 5, 9, 6, false, 0}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
