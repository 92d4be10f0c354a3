// The fused kernels against their plain-operation twins, and against values
// worked out by hand where a twin could share a mistake with the kernel.
#include <ATen/ATen.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "core/kernels/KernelCompositions.h"
#include "core/kernels/Kernels.h"
#include "core/kernels/VectorWidth.h"

namespace {

// The widest lanes the process may use: the paths the engine takes here.
const VectorWidth kWidest = processVectorWidth();

at::Tensor random(at::IntArrayRef shape, double scale = 1.0) { return at::randn(shape) * scale; }

// Largest absolute difference, with a message that shows it when a check fails.
void expectClose(const at::Tensor& fused, const at::Tensor& reference, double tolerance,
                 const std::string& what) {
  ASSERT_EQ(fused.sizes(), reference.sizes()) << what;
  ASSERT_EQ(fused.scalar_type(), reference.scalar_type()) << what;
  const double worst = (fused.to(at::kDouble) - reference.to(at::kDouble)).abs().max().item<double>();
  EXPECT_LE(worst, tolerance) << what << ": largest difference " << worst;
  EXPECT_TRUE(at::isfinite(fused).all().item<bool>()) << what;
}

struct NormCase {
  int64_t bt, h, w, c;
};

// Readable case names in test listings (the default printer shows the bytes,
// padding included).
std::ostream& operator<<(std::ostream& out, const NormCase& p) {
  return out << p.bt << "x" << p.h << "x" << p.w << "x" << p.c;
}

class InstanceNormCases : public ::testing::TestWithParam<NormCase> {};

// [BT, H, W, C] with the memory of a [BT, C, H, W] array.
at::Tensor heldPlanar(const at::Tensor& map) { return map.permute({0, 3, 1, 2}).contiguous().permute({0, 2, 3, 1}); }

bool isHeldPlanar(const at::Tensor& map) { return map.permute({0, 3, 1, 2}).is_contiguous(); }

// Both memory layouts of the same map; the answer keeps the layout it was given.
TEST_P(InstanceNormCases, MatchesCompositionInEitherLayout) {
  const NormCase p = GetParam();
  at::manual_seed(p.bt * 1000 + p.h * 100 + p.w * 10 + p.c);
  const at::Tensor x = random({p.bt, p.h, p.w, p.c}, 3.0) + 5.0;
  const at::Tensor scale = random({p.c}), shift = random({p.c}), slopes = random({p.c}, 0.3);
  const at::Tensor reference = composed::instanceNormPReLU(x, scale, shift, slopes);
  expectClose(instanceNormPReLU(x, scale, shift, slopes), reference, 2e-4, "instance norm, channels last");
  const at::Tensor planar = instanceNormPReLU(heldPlanar(x), scale, shift, slopes);
  expectClose(planar, reference, 2e-4, "instance norm, planar");
  EXPECT_TRUE(isHeldPlanar(planar));
}

// Planes smaller than the 256 partial groups, one position, a plane that does
// not split evenly into groups, channel counts that are not lane multiples, and
// planes of several 1024-value stretches with a remainder past the last lane set.
INSTANTIATE_TEST_SUITE_P(Shapes, InstanceNormCases,
                         ::testing::Values(NormCase{2, 5, 7, 16}, NormCase{1, 3, 3, 5}, NormCase{1, 1, 1, 3},
                                           NormCase{2, 40, 31, 8}, NormCase{1, 17, 33, 64},
                                           NormCase{2, 301, 299, 3}));

// Into a run of channels of a wider planar array, as a dense block stacks its
// layers' outputs, with two instances (runs apart by the wider array's
// planes), and into outputs of the other layout (through a copy).
TEST(InstanceNorm, WritesIntoARunOfChannelsOfAWiderArray) {
  at::manual_seed(8);
  const at::Tensor x = heldPlanar(random({2, 6, 7, 5}, 3.0));
  const at::Tensor scale = random({5}), shift = random({5}), slopes = random({5}, 0.3);
  const at::Tensor alone = instanceNormPReLU(x, scale, shift, slopes);
  const at::Tensor stack = at::full({2, 9, 6, 7}, 5.0f);
  const at::Tensor run = stack.narrow(1, 3, 5).permute({0, 2, 3, 1});
  instanceNormPReLUInto(x, scale, shift, slopes, run);
  EXPECT_TRUE(at::equal(run, alone));
  EXPECT_TRUE(at::equal(stack.narrow(1, 0, 3), at::full({2, 3, 6, 7}, 5.0f)));
  EXPECT_TRUE(at::equal(stack.narrow(1, 8, 1), at::full({2, 1, 6, 7}, 5.0f)));
  for (const at::Tensor& source : {x, x.contiguous()}) {
    const at::Tensor otherLayout = source.is_contiguous() ? heldPlanar(at::empty(x.sizes())) : at::empty(x.sizes());
    instanceNormPReLUInto(source, scale, shift, slopes, otherLayout);
    expectClose(otherLayout, alone, 2e-4,
                source.is_contiguous() ? "channels last into planar" : "planar into channels last");
  }
  EXPECT_THROW(instanceNormPReLUInto(x, scale, shift, slopes, x), c10::Error);
  EXPECT_THROW(instanceNormPReLUInto(x, scale, shift, slopes, at::empty({2, 6, 7, 4})), c10::Error);
}

TEST(InstanceNorm, ConstantChannelGivesPReLUOfShift) {
  at::manual_seed(7);
  at::Tensor x = random({2, 6, 9, 4});
  x.select(3, 1).fill_(3.75);
  const at::Tensor scale = random({4});
  const at::Tensor shift = at::tensor({0.5f, -2.0f, 1.0f, 0.25f});
  const at::Tensor slopes = at::tensor({0.1f, 0.25f, 0.3f, 0.2f});
  const at::Tensor y = instanceNormPReLU(x, scale, shift, slopes);
  // Shift −2 through a PReLU of slope 0.25, at every position of both instances.
  EXPECT_TRUE(at::equal(y.select(3, 1), at::full({2, 6, 9}, -0.5f)));
}

TEST(InstanceNorm, VarianceThatRoundsBelowZeroIsZero) {
  // Find sums of n values for which S2/n − (S1/n)² comes out negative in float.
  bool found = false;
  for (int k = 1; k < 1000 && !found; ++k) {
    const float v = 0.001f * static_cast<float>(k);
    const float n = 3.0f, s1 = v * n, s2 = v * v * n;
    const float m = s1 / n;
    if (s2 / n - m * m < 0.0f) {
      found = true;
      EXPECT_EQ(populationVariance(s1, s2, n), 0.0f) << "v = " << v;
    }
  }
  ASSERT_TRUE(found) << "no rounding case found; the test needs another search range";
  EXPECT_FLOAT_EQ(populationVariance(6.0f, 14.0f, 3.0f), 14.0f / 3.0f - 4.0f);
}

TEST(InstanceNorm, HalfPrecisionMapsComputeInFloat) {
  at::manual_seed(11);
  const at::Tensor x = random({1, 8, 12, 16}, 2.0);
  const at::Tensor scale = random({16}), shift = random({16}), slopes = random({16}, 0.3);
  for (const at::ScalarType type : {at::kHalf, at::kBFloat16}) {
    const at::Tensor xt = x.to(type);
    expectClose(instanceNormPReLU(xt, scale.to(type), shift.to(type), slopes.to(type)),
                composed::instanceNormPReLU(xt, scale.to(type), shift.to(type), slopes.to(type)), 0.05,
                std::string("instance norm in ") + c10::toString(type));
  }
}

struct ConvCase {
  int64_t b, l, d, k;
  bool reverse;
};

std::ostream& operator<<(std::ostream& out, const ConvCase& p) {
  return out << "B" << p.b << " L" << p.l << " D" << p.d << " K" << p.k << (p.reverse ? " reverse" : " forward");
}

class ConvSiLUCases : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvSiLUCases, MatchesComposition) {
  const ConvCase p = GetParam();
  at::manual_seed(p.l * 100 + p.d + (p.reverse ? 1 : 0));
  const at::Tensor xz = random({p.b, p.l, 2 * p.d});
  const at::Tensor cw = random({p.d, p.k}, 0.5), cb = random({p.d}, 0.5);
  expectClose(convSiLU(xz, cw, cb, p.reverse, kWidest), composed::convSiLU(xz, cw, cb, p.reverse), 1e-5, "conv SiLU");
}

// Both directions; kernels longer than the sequence; one-position sequences;
// channel counts that are not lane multiples; sixteen-channel blocks with taps
// outside the sequence on both sides.
INSTANTIATE_TEST_SUITE_P(Shapes, ConvSiLUCases,
                         ::testing::Values(ConvCase{2, 7, 16, 4, false}, ConvCase{2, 7, 16, 4, true},
                                           ConvCase{3, 2, 32, 4, false}, ConvCase{3, 2, 32, 4, true},
                                           ConvCase{3, 3, 12, 5, false}, ConvCase{3, 3, 12, 5, true},
                                           ConvCase{2, 1, 8, 4, false}, ConvCase{2, 1, 8, 4, true},
                                           ConvCase{1, 40, 130, 4, true}));

TEST(ConvSiLU, OnePositionUsesOnlyTheLastTap) {
  at::manual_seed(3);
  const at::Tensor xz = random({2, 1, 18});
  const at::Tensor cw = random({9, 4}), cb = random({9});
  const at::Tensor acc = xz.narrow(2, 0, 9) * cw.select(1, 3) + cb;
  const at::Tensor expected = acc * at::sigmoid(acc);
  for (const bool reverse : {false, true}) {
    expectClose(convSiLU(xz, cw, cb, reverse, kWidest), expected, 1e-6, reverse ? "reverse" : "forward");
  }
}

TEST(ConvSiLU, EachDirectionSeesOnlyItsSide) {
  at::manual_seed(5);
  const at::Tensor xz = random({1, 9, 16});
  const at::Tensor cw = random({8, 3}), cb = random({8});
  at::Tensor changed = xz.clone();
  changed[0][4][2] += 1.0f;
  for (const bool reverse : {false, true}) {
    const at::Tensor diff =
        (convSiLU(changed, cw, cb, reverse, kWidest) - convSiLU(xz, cw, cb, reverse, kWidest)).abs().sum(2)[0];
    for (int64_t t = 0; t < 9; ++t) {
      // Kernel of three taps: forward t sees t−2 … t, reverse t … t+2.
      const bool reaches = reverse ? (t <= 4 && t >= 2) : (t >= 4 && t <= 6);
      EXPECT_EQ(diff[t].item<float>() > 0.0f, reaches) << (reverse ? "reverse" : "forward") << " t = " << t;
    }
  }
}

struct ScanCase {
  int64_t b, l, d, r;
  bool reverse;
};

std::ostream& operator<<(std::ostream& out, const ScanCase& p) {
  return out << "B" << p.b << " L" << p.l << " D" << p.d << " R" << p.r << (p.reverse ? " reverse" : " forward");
}

struct ScanInputs {
  at::Tensor u, xz, xdbl, dtw, dtb, alog, dv;
};

ScanInputs randomScanInputs(const ScanCase& p) {
  return {random({p.b, p.l, p.d}),
          random({p.b, p.l, 2 * p.d}),
          random({p.b, p.l, p.r + 2 * kStateSize}),
          random({p.d, p.r}, 0.5),
          random({p.d}, 0.5),
          at::log(at::arange(1, kStateSize + 1, at::kFloat)).repeat({p.d, 1}) + random({p.d, kStateSize}, 0.1),
          random({p.d})};
}

at::Tensor scanWith(const KernelSet& kernels, const ScanInputs& in, bool reverse) {
  at::Tensor y = at::empty(in.u.sizes(), in.u.options());
  kernels.selectiveScanInto(in.u, in.xz, in.xdbl, in.dtw, in.dtb, in.alog, in.dv, reverse, y);
  return y;
}

class ScanCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanCases, MatchesComposition) {
  const ScanCase p = GetParam();
  at::manual_seed(p.l * 1000 + p.d * 10 + p.r + (p.reverse ? 1 : 0));
  const ScanInputs in = randomScanInputs(p);
  expectClose(scanWith(fusedKernels(kWidest), in, p.reverse), scanWith(composedKernels(), in, p.reverse), 1e-4,
              "selective scan");
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScanCases,
                         ::testing::Values(ScanCase{2, 9, 16, 4, false}, ScanCase{2, 9, 16, 4, true},
                                           ScanCase{3, 1, 8, 2, false}, ScanCase{3, 1, 8, 2, true},
                                           ScanCase{1, 23, 13, 3, false}, ScanCase{1, 23, 13, 3, true},
                                           ScanCase{4, 64, 128, 4, true}));

TEST(SelectiveScan, StateRunsOnlyInScanOrder) {
  at::manual_seed(9);
  const ScanInputs in = randomScanInputs({1, 8, 8, 2, false});
  for (const bool reverse : {false, true}) {
    ScanInputs changed = in;
    changed.u = in.u.clone();
    changed.u[0][3] += 1.0f;
    const at::Tensor diff =
        (scanWith(fusedKernels(kWidest), changed, reverse) - scanWith(fusedKernels(kWidest), in, reverse))
            .abs()
            .sum(2)[0];
    for (int64_t t = 0; t < 8; ++t) {
      const bool reaches = reverse ? t <= 3 : t >= 3;
      EXPECT_EQ(diff[t].item<float>() > 0.0f, reaches) << (reverse ? "reverse" : "forward") << " t = " << t;
    }
  }
}

// One step from the zero state with a single B and C entry of one, u = 1, no
// skip: y = Δ · SiLU(z), which shows the step size itself.
TEST(SelectiveScan, StepSizeSoftplusPassesThroughAboveTwenty) {
  for (const float preActivation : {-5.0f, 0.0f, 19.5f, 20.0f, 20.5f, 40.0f}) {
    const int64_t d = 8, r = 1;
    ScanInputs in{at::ones({1, 1, d}),       at::full({1, 1, 2 * d}, 3.0f), at::zeros({1, 1, r + 32}),
                  at::zeros({d, r}),         at::full({d}, preActivation),  at::zeros({d, kStateSize}),
                  at::zeros({d})};
    in.xdbl[0][0][r] = 1.0f;       // B_0
    in.xdbl[0][0][r + 16] = 1.0f;  // C_0
    const double v = preActivation;
    const double delta = v > 20.0 ? v : std::log1p(std::exp(v));
    const double expected = delta * 3.0 / (1.0 + std::exp(-3.0));
    const at::Tensor y = selectiveScan(in.u, in.xz, in.xdbl, in.dtw, in.dtb, in.alog, in.dv, false, kWidest);
    for (int64_t c = 0; c < d; ++c) {
      EXPECT_NEAR(y[0][0][c].item<double>(), expected, 1e-6 * std::max(1.0, expected))
          << "pre-activation " << preActivation;
    }
  }
}

TEST(SelectiveScan, ParametersKeepTheirOwnTypes) {
  at::manual_seed(13);
  ScanInputs in = randomScanInputs({2, 6, 16, 4, false});
  // The map in bfloat16 while A_log, D and the step bias stay float32, as a
  // half-precision network keeps them.
  for (at::Tensor* t : {&in.u, &in.xz, &in.xdbl, &in.dtw}) *t = t->to(at::kBFloat16);
  const at::Tensor y = scanWith(fusedKernels(kWidest), in, false);
  EXPECT_EQ(y.scalar_type(), at::kBFloat16);
  expectClose(y, scanWith(composedKernels(), in, false), 0.05, "bfloat16 scan");
}

// A stage gathers both directions' results side by side in one array. Written
// into a slice of it, or into a view whose rows are not evenly spaced, the
// scan gives what it gives alone and leaves the rest of the array as it was.
TEST(SelectiveScan, WritesIntoViewsOfAWiderArray) {
  at::manual_seed(14);
  const ScanInputs in = randomScanInputs({3, 7, 16, 4, true});
  const at::Tensor alone = selectiveScan(in.u, in.xz, in.xdbl, in.dtw, in.dtb, in.alog, in.dv, true, kWidest);
  const at::Tensor rowsApart = at::full({3, 7, 40}, 5.0f);
  const at::Tensor sequencesInterleaved = at::full({7, 3, 40}, 5.0f);
  for (const at::Tensor& wide : {rowsApart, sequencesInterleaved}) {
    const bool interleaved = wide.size(0) == 7;
    const at::Tensor slice = interleaved ? wide.narrow(2, 8, 16).transpose(0, 1) : wide.narrow(2, 8, 16);
    selectiveScanInto(in.u, in.xz, in.xdbl, in.dtw, in.dtb, in.alog, in.dv, true, slice, kWidest);
    EXPECT_TRUE(at::equal(slice, alone)) << (interleaved ? "interleaved" : "rows apart");
    EXPECT_TRUE(at::equal(wide.narrow(2, 0, 8), at::full({wide.size(0), wide.size(1), 8}, 5.0f)));
    EXPECT_TRUE(at::equal(wide.narrow(2, 24, 16), at::full({wide.size(0), wide.size(1), 16}, 5.0f)));
  }
}

TEST(Kernels, MismatchedParametersRaiseInsteadOfReading) {
  const at::Tensor u = at::zeros({1, 4, 8});
  const at::Tensor xz = at::zeros({1, 4, 16});
  const at::Tensor xdbl = at::zeros({1, 4, 34});
  EXPECT_THROW(selectiveScan(u, xz, xdbl, at::zeros({8, 2}), at::zeros({8}), at::zeros({8, 8}), at::zeros({8}),
                             false, kWidest),
               c10::Error);
  EXPECT_THROW(selectiveScan(u, xz, at::zeros({1, 4, 33}), at::zeros({8, 2}), at::zeros({8}),
                             at::zeros({8, 16}), at::zeros({8}), false, kWidest),
               c10::Error);
  EXPECT_THROW(selectiveScanInto(u, xz, xdbl, at::zeros({8, 2}), at::zeros({8}), at::zeros({8, 16}),
                                 at::zeros({8}), false, at::empty({1, 4, 4}), kWidest),
               c10::Error);
  EXPECT_THROW(convSiLU(xz, at::zeros({4, 4}), at::zeros({8}), false, kWidest), c10::Error);
  EXPECT_THROW(instanceNormPReLU(at::zeros({1, 2, 2, 4}), at::ones({4}), at::zeros({4}), at::zeros({3})),
               c10::Error);
  EXPECT_THROW(biasLayerNormResidual(at::zeros({3, 32}), at::zeros({64}), at::ones({64}), at::zeros({64}),
                                     at::zeros({3, 32}), kWidest),
               c10::Error);
}

class LayerNormCases : public ::testing::TestWithParam<int64_t> {};

TEST_P(LayerNormCases, MatchesComposition) {
  const int64_t rows = GetParam();
  at::manual_seed(rows);
  const at::Tensor x = random({rows, 1, kRowWidth}, 2.0) + 1.0, res = random({rows, 1, kRowWidth});
  const at::Tensor pb = random({kRowWidth}), w = random({kRowWidth}), b = random({kRowWidth});
  expectClose(biasLayerNormResidual(x, pb, w, b, res, kWidest), composed::biasLayerNormResidual(x, pb, w, b, res), 2e-5,
              "layer norm");
}

INSTANTIATE_TEST_SUITE_P(Rows, LayerNormCases, ::testing::Values(1, 7, 8, 1000));

TEST(BiasLayerNormResidual, EqualRowGivesShiftPlusResidual) {
  at::manual_seed(17);
  // Multiples of 1/8, so that x + pb is exactly 2.5 in every lane.
  const at::Tensor pb = at::round(random({kRowWidth}) * 8) / 8;
  const at::Tensor x = (2.5f - pb).expand({3, kRowWidth}).contiguous();
  const at::Tensor w = random({kRowWidth}), b = random({kRowWidth}), res = random({3, kRowWidth});
  expectClose(biasLayerNormResidual(x, pb, w, b, res, kWidest), b + res, 1e-5, "equal row");
}

// Rows written where a transposed view of a wider array puts them, as the
// stages lay out their results; the rest of the array is left alone. A
// double output goes through the copy path.
TEST(BiasLayerNormResidual, WritesRowsWhereTheOutputsStridesPutThem) {
  at::manual_seed(18);
  const at::Tensor x = random({2, 3, 5, kRowWidth}, 2.0), res = random({2, 3, 5, kRowWidth});
  const at::Tensor pb = random({kRowWidth}), w = random({kRowWidth}), b = random({kRowWidth});
  const at::Tensor alone = biasLayerNormResidual(x, pb, w, b, res, kWidest);
  const at::Tensor wide = at::full({2, 5, 3, kRowWidth + 8}, 5.0f);
  const at::Tensor transposedSlice = wide.narrow(3, 4, kRowWidth).transpose(1, 2);
  biasLayerNormResidualInto(x, pb, w, b, res, transposedSlice, kWidest);
  EXPECT_TRUE(at::equal(transposedSlice, alone));
  EXPECT_TRUE(at::equal(wide.narrow(3, 0, 4), at::full({2, 5, 3, 4}, 5.0f)));
  EXPECT_TRUE(at::equal(wide.narrow(3, kRowWidth + 4, 4), at::full({2, 5, 3, 4}, 5.0f)));
  const at::Tensor asDouble = at::empty({2, 5, 3, kRowWidth}, at::kDouble).transpose(1, 2);
  biasLayerNormResidualInto(x, pb, w, b, res, asDouble, kWidest);
  EXPECT_TRUE(at::equal(asDouble.to(at::kFloat), alone));
}

TEST(BiasLayerNormResidual, OutputOverlappingItsInputsIsRefused) {
  const at::Tensor x = random({4, kRowWidth}), rows = random({5, kRowWidth});
  const at::Tensor res = rows.narrow(0, 0, 4);
  const at::Tensor pb = random({kRowWidth}), w = random({kRowWidth}), b = random({kRowWidth});
  EXPECT_THROW(biasLayerNormResidualInto(x, pb, w, b, res, x, kWidest), c10::Error);
  EXPECT_THROW(biasLayerNormResidualInto(x, pb, w, b, res, rows.narrow(0, 1, 4), kWidest), c10::Error);
  EXPECT_THROW(biasLayerNormResidualInto(x, pb, w, b, res, at::empty({kRowWidth}).expand({4, kRowWidth}), kWidest),
               c10::Error);
  EXPECT_THROW(biasLayerNormResidualInto(x, pb, w, b, res, at::empty({kRowWidth, 4}), kWidest), c10::Error);
}

// Shapes that the sixteen-lane paths take where the processor has 512-bit
// registers; the same calls on eight lanes run the paths other processors
// take. Both must match the compositions.
class LanesTest : public ::testing::TestWithParam<VectorWidth> {};

TEST_P(LanesTest, EveryKernelMatchesItsComposition) {
  const VectorWidth width = GetParam();
  at::manual_seed(21);
  for (const bool reverse : {false, true}) {
    const at::Tensor xz = random({3, 11, 64});
    const at::Tensor cw = random({32, 4}, 0.5), cb = random({32}, 0.5);
    expectClose(convSiLU(xz, cw, cb, reverse, width), composed::convSiLU(xz, cw, cb, reverse), 1e-5, "conv SiLU");
    const ScanInputs in = randomScanInputs({2, 19, 32, 4, reverse});
    expectClose(scanWith(fusedKernels(width), in, reverse), scanWith(composedKernels(), in, reverse), 1e-4,
                "selective scan");
  }
  const at::Tensor x = random({5, 3, kRowWidth}, 2.0), res = random({5, 3, kRowWidth});
  const at::Tensor pb = random({kRowWidth}), w = random({kRowWidth}), b = random({kRowWidth});
  expectClose(biasLayerNormResidual(x, pb, w, b, res, width), composed::biasLayerNormResidual(x, pb, w, b, res),
              2e-5, "layer norm");
  const at::Tensor transposed = at::empty({3, 5, kRowWidth}).transpose(0, 1);
  biasLayerNormResidualInto(x, pb, w, b, res, transposed, width);
  expectClose(transposed, composed::biasLayerNormResidual(x, pb, w, b, res), 2e-5, "layer norm, transposed");
}

// Eight lanes everywhere; sixteen where this process may use them.
INSTANTIATE_TEST_SUITE_P(Widths, LanesTest, ::testing::Values(VectorWidth::lanes8, kWidest));

// QUIETLARK_VECTOR_WIDTH holds the process to 256-bit vectors at "256" only;
// anything else leaves it the widest the processor has.
TEST(VectorWidthVariable, OnlyTwoHundredFiftySixHoldsToNarrowVectors) {
  EXPECT_TRUE(holdsToNarrowVectors("256"));
  for (const char* other : {"", "512", " 256", "256 ", "0256", "128", "avx2"}) {
    EXPECT_FALSE(holdsToNarrowVectors(other)) << '"' << other << '"';
  }
  EXPECT_FALSE(holdsToNarrowVectors(nullptr));
}

}  // namespace
