// The trainer end to end on a tiny corpus: its gradients, its resumption and
// its ability to learn.
#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>
#include <torch/csrc/autograd/autograd.h>
#include <torch/csrc/autograd/function.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "train/TrainFixtures.h"
#include "train/BatchSource.h"
#include "train/Checkpoint.h"
#include "train/Trainer.h"
#include "train/TrainingStft.h"

namespace {

// The runs of these tests tell nothing as they go.
TrainingProgress quietly;

using testsupport::TempDir;
using trainfixtures::tinyOptions;
using trainfixtures::writeTinyCorpus;

class TrainerTest : public ::testing::Test {
 protected:
  void SetUp() override { writeTinyCorpus(corpus_.path()); }
  TempDir corpus_, run_;
};

// The loss's directional derivative along random directions of a few groups
// of weights, by central differences, against the gradient's. The network
// runs in double: in float32 the rounding of its 17298 outputs differs from
// one evaluation to the next by about 1e-4 of the objective, which a step
// small enough not to cross the PReLU kinks turns into an error of several
// percent. In double a step of 1e-6 leaves both under 1e-7 of the derivative,
// so the tolerance can be tight enough to catch one tensor's wrong gradient.
TEST_F(TrainerTest, NetworkGradientAgreesWithFiniteDifferences) {
  // Generated weights as they are: the trainer's projection of the magnitude
  // head puts ReLU kinks where the finite differences would cross them.
  const TrainOptions options = tinyOptions(corpus_.path(), run_.path());
  at::set_num_threads(options.threads);
  const TrainingNetwork network(generateWeights(options.network, options.seed), options.activeBlocks, at::kDouble);
  at::manual_seed(5);
  const at::TensorOptions inDouble = at::TensorOptions().dtype(at::kDouble);
  const at::Tensor magnitude = at::rand({1, 961, 9}, inDouble) * 3;
  const at::Tensor phase = (at::rand({1, 961, 9}, inDouble) * 2 - 1) * 3;
  const at::Tensor probeM = at::randn({1, 961, 9}, inDouble), probeP = at::randn({1, 961, 9}, inDouble);
  auto objective = [&] {
    const auto [m, p] = network.forward(magnitude, phase);
    return (m * probeM).sum() + (at::sin(p) * probeP).sum();
  };
  const std::vector<at::Tensor> tensors = network.trainedTensors();
  const std::vector<at::Tensor> gradients = torch::autograd::grad({objective()}, tensors);
  const std::vector<std::string> names = network.trainedNames();
  for (const std::string group : {"dense_encoder.", "TSMamba.0.time", "TSMamba.0.freq", "mask_decoder.", "phase_"}) {
    // A direction of unit length within the group: a small step in weight
    // space, where the network is close to linear.
    std::vector<at::Tensor> directions;
    double squaredLength = 0;
    for (size_t i = 0; i < tensors.size(); ++i) {
      const bool inGroup = names[i].compare(0, group.size(), group) == 0;
      directions.push_back(inGroup ? at::randn(tensors[i].sizes(), inDouble)
                                    : at::zeros(tensors[i].sizes(), inDouble));
      squaredLength += directions.back().square().sum().item<double>();
    }
    double analytic = 0;
    for (size_t i = 0; i < tensors.size(); ++i) {
      directions[i] /= std::sqrt(squaredLength);
      analytic += (gradients[i] * directions[i]).sum().item<double>();
    }
    const double step = 1e-6;
    auto shifted = [&](double by) {
      at::NoGradGuard noGrad;
      for (size_t i = 0; i < tensors.size(); ++i) tensors[i].add_(directions[i], by);
      const double value = objective().item<double>();
      for (size_t i = 0; i < tensors.size(); ++i) tensors[i].sub_(directions[i], by);
      return value;
    };
    const double numeric = (shifted(step) - shifted(-step)) / (2 * step);
    EXPECT_NEAR(analytic, numeric, 1e-5 * std::abs(numeric) + 1e-7) << group;
  }
}

TEST_F(TrainerTest, ResumingGivesTheStepAnUnbrokenRunTakes) {
  TempDir unbroken;
  const TrainOptions options = tinyOptions(corpus_.path(), run_.path());
  auto sampler = std::make_shared<MixtureSampler>(corpus_.path(), "train", SamplerSettings{12000});
  BatchSource source(sampler, options.seed, options.batchSize, 0, 1);
  const std::vector<Batch> batches{source.next(), source.next(), source.next()};
  {
    Trainer first(options, quietly);
    first.step(batches[0]);
    first.step(batches[1]);
    first.writeCheckpointNow();
  }
  TrainOptions resume = options;
  resume.resume = true;
  Trainer resumed(resume, quietly);
  ASSERT_EQ(resumed.currentStep(), 2);
  resumed.step(batches[2]);

  Trainer straight(tinyOptions(corpus_.path(), unbroken.path()), quietly);
  for (const Batch& batch : batches) straight.step(batch);
  const TensorMap a = resumed.network().weights(), b = straight.network().weights();
  for (const auto& [name, tensor] : a) {
    EXPECT_TRUE(at::allclose(tensor, b.at(name), 1e-5, 1e-6)) << name;
  }
}

// The operations the engine fuses, computed by their compositions as on a GPU,
// give the kernels' loss and gradients up to float rounding: the network
// trains the same whichever computes it. The phase heads' atan2 has a gradient
// of 1/|z|; generated weights leave |z| near zero at many bins, where an ulp's
// change in a convolution (oneDNN on another vector width) turns the angle and
// moves the phase decoder's gradients by several percent. A real bias on the
// heads keeps z off zero, as a trained network's is at bins that carry
// sound. A wrong gradient of any term is off by its whole size.
TEST_F(TrainerTest, CompositionsGiveTheKernelsLossAndGradients) {
  TrainOptions options = tinyOptions(corpus_.path(), run_.path());
  options.activeBlocks = 2;
  at::set_num_threads(options.threads);
  TensorMap weights = generateWeights(options.network, options.seed);
  weights.at("phase_decoder.phase_conv_r.bias").add_(1);
  auto sampler = std::make_shared<MixtureSampler>(corpus_.path(), "train", SamplerSettings{12000});
  const Batch batch = BatchSource(sampler, options.seed, options.batchSize, 0, 1).next();
  struct Result {
    double loss;
    std::vector<at::Tensor> gradients;
  };
  auto lossAndGradients = [&](FusedOps fused) {
    const TrainingNetwork network(weights, options.activeBlocks, at::kFloat, at::kCPU, fused);
    const CompressedSpectrum input = compress(analyse(batch.noisy));
    const auto [magnitude, phase] = network.forward(input.magnitude, input.phase);
    const LossTerms loss =
        enhancementLoss(magnitude, phase, analyse(batch.clean), batch.clean, batch.noisy, options.losses);
    return Result{loss.total.item<double>(), torch::autograd::grad({loss.total}, network.trainedTensors())};
  };
  const Result kernels = lossAndGradients(FusedOps::kernels), composed = lossAndGradients(FusedOps::compositions);
  EXPECT_NEAR(composed.loss, kernels.loss, 1e-5 * std::abs(kernels.loss));
  const std::vector<std::string> names = TrainingNetwork(weights, options.activeBlocks).trainedNames();
  ASSERT_EQ(composed.gradients.size(), kernels.gradients.size());
  for (size_t i = 0; i < kernels.gradients.size(); ++i) {
    const at::Tensor& expected = kernels.gradients[i];
    const double error = (composed.gradients[i] - expected).norm().item<double>();
    EXPECT_LE(error, 1e-4 * expected.norm().item<double>() + 1e-9) << names[i];
  }
}

// The nodes of the graph behind `output` whose name holds `part`.
int nodesNamed(const at::Tensor& output, const std::string& part) {
  std::vector<torch::autograd::Node*> open{output.grad_fn().get()};
  std::set<torch::autograd::Node*> seen;
  int found = 0;
  while (!open.empty()) {
    torch::autograd::Node* node = open.back();
    open.pop_back();
    if (!node || !seen.insert(node).second) continue;
    if (node->name().find(part) != std::string::npos) ++found;
    for (const torch::autograd::Edge& edge : node->next_edges()) open.push_back(edge.function.get());
  }
  return found;
}

// Blocks computed again in the backward pass instead of kept give the same
// loss and gradients: the same operations on the same inputs, with only the
// order in which a weight's gradients are summed left to change.
TEST_F(TrainerTest, RecomputedBlocksGiveTheKeptBlocksLossAndGradients) {
  TrainOptions options = tinyOptions(corpus_.path(), run_.path());
  options.activeBlocks = 2;
  at::set_num_threads(options.threads);
  const TensorMap weights = generateWeights(options.network, options.seed);
  auto sampler = std::make_shared<MixtureSampler>(corpus_.path(), "train", SamplerSettings{12000});
  const Batch batch = BatchSource(sampler, options.seed, options.batchSize, 0, 1).next();
  auto lossAndGradients = [&](bool recomputed) {
    TrainingNetwork network(weights, options.activeBlocks);
    network.recomputeBlocks(recomputed);
    const CompressedSpectrum input = compress(analyse(batch.noisy));
    const auto [magnitude, phase] = network.forward(input.magnitude, input.phase);
    const LossTerms loss =
        enhancementLoss(magnitude, phase, analyse(batch.clean), batch.clean, batch.noisy, options.losses);
    // Each active block is one node to compute again, or none.
    EXPECT_EQ(nodesNamed(loss.total, "Recomputed"), recomputed ? options.activeBlocks : 0);
    loss.total.backward();
    std::vector<at::Tensor> gradients;
    for (const at::Tensor& tensor : network.trainedTensors()) gradients.push_back(tensor.grad().clone());
    return std::make_pair(loss.total.item<double>(), gradients);
  };
  const auto [keptLoss, kept] = lossAndGradients(false);
  const auto [recomputedLoss, recomputed] = lossAndGradients(true);
  EXPECT_EQ(recomputedLoss, keptLoss);
  const std::vector<std::string> names = TrainingNetwork(weights, options.activeBlocks).trainedNames();
  ASSERT_EQ(recomputed.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(recomputed[i].defined()) << names[i];
    const double error = (recomputed[i] - kept[i]).norm().item<double>();
    EXPECT_LE(error, 1e-5 * kept[i].norm().item<double>() + 1e-12) << names[i];
  }
}

// A checkpoint is written from host memory in one layout, whatever computed
// the run: one written by a run on the compositions resumes on the kernels,
// optimiser moments and all, and goes on as the unbroken run does.
TEST_F(TrainerTest, CheckpointsKeepOneLayoutWhateverComputesTheRun) {
  TempDir composedRun, kernelRun;
  auto sampler = std::make_shared<MixtureSampler>(corpus_.path(), "train", SamplerSettings{12000});
  TrainOptions options = tinyOptions(corpus_.path(), composedRun.path());
  BatchSource source(sampler, options.seed, options.batchSize, 0, 1);
  const std::vector<Batch> batches{source.next(), source.next()};
  options.fusedOps = FusedOps::compositions;
  Trainer composed(options, quietly);
  composed.step(batches[0]);
  composed.writeCheckpointNow();
  Trainer kernels(tinyOptions(corpus_.path(), kernelRun.path()), quietly);
  kernels.step(batches[0]);
  kernels.writeCheckpointNow();

  const Checkpoint a = readCheckpoint(checkpointDir(composedRun.path()));
  const Checkpoint b = readCheckpoint(checkpointDir(kernelRun.path()));
  ASSERT_EQ(a.weights.size(), b.weights.size());
  for (const auto& [name, tensor] : a.weights) {
    ASSERT_TRUE(b.weights.count(name)) << name;
    EXPECT_EQ(tensor.sizes(), b.weights.at(name).sizes()) << name;
    EXPECT_EQ(tensor.scalar_type(), b.weights.at(name).scalar_type()) << name;
  }
  for (const auto& [key, value] : a.state.items()) EXPECT_TRUE(b.state.contains(key)) << key;
  EXPECT_TRUE(a.hasOptimizer);

  TrainOptions resume = tinyOptions(corpus_.path(), composedRun.path());
  resume.resume = true;
  Trainer resumed(resume, quietly);
  resumed.step(batches[1]);
  composed.step(batches[1]);
  const TensorMap got = resumed.network().weights(), expected = composed.network().weights();
  for (const auto& [name, tensor] : expected) {
    EXPECT_TRUE(at::allclose(got.at(name), tensor, 1e-4, 1e-6)) << name;
  }
}

// Steps that change the rest of the network leave the level path as it was
// started, though every slice of it has a gradient and weight decay.
TEST_F(TrainerTest, HoldsTheLevelPathThroughTraining) {
  TrainOptions options = tinyOptions(corpus_.path(), run_.path());
  NetworkConfig& c = options.network;
  c.liftingChannels = c.denseChannels = 16;
  c.upChannels = 8;
  c.stridedKernel = {3, 3};
  options.passThroughStart = options.levelPath = true;
  options.learningRate = 1e-2;
  Trainer trainer(options, quietly);
  const TensorMap start = trainer.network().weights();
  auto sampler = std::make_shared<MixtureSampler>(corpus_.path(), "train", SamplerSettings{12000});
  BatchSource source(sampler, options.seed, options.batchSize, 0, 1);
  for (int i = 0; i < 3; ++i) trainer.step(source.next());
  // Their gradients, ten thousand times the others', never reach the clipping norm.
  const std::vector<std::string> names = trainer.network().trainedNames();
  const std::vector<at::Tensor> tensors = trainer.network().trainedTensors();
  const std::vector<HeldSlice> path = magnitudeLevelPath(c);
  for (const HeldSlice& s : path) {
    const size_t i = std::find(names.begin(), names.end(), s.name) - names.begin();
    ASSERT_LT(i, names.size()) << s.name;
    EXPECT_EQ(tensors[i].grad()[s.index].abs().max().item<double>(), 0.0) << s.name << " " << s.index;
  }
  const TensorMap trained = trainer.network().weights();
  for (const HeldSlice& s : path) {
    EXPECT_TRUE(at::equal(trained.at(s.name)[s.index], start.at(s.name)[s.index])) << s.name << " " << s.index;
  }
  EXPECT_FALSE(at::equal(trained.at("phase_decoder.phase_conv_r.weight"), start.at("phase_decoder.phase_conv_r.weight")));
  EXPECT_FALSE(at::equal(trained.at("TSMamba.0.time_mamba.norm.weight"), start.at("TSMamba.0.time_mamba.norm.weight")));
}

TEST_F(TrainerTest, OverfitsOneBatch) {
  // The terms on the spectrum: a mixture's phase where the clean signal is silent
  // is noise no network can memorise to a tenth, so the phase terms stay out.
  TrainOptions options = tinyOptions(corpus_.path(), run_.path());
  options.losses = {1, 1, 0, 0, 0, 0};
  options.learningRate = 2e-3;
  options.warmupSteps = 5;
  options.steps = 100000;
  Trainer trainer(options, quietly);
  auto sampler = std::make_shared<MixtureSampler>(corpus_.path(), "train", SamplerSettings{12000});
  BatchSource source(sampler, options.seed, options.batchSize, 0, 1);
  const Batch batch = source.next();
  const double first = trainer.step(batch).losses.total.item<double>();
  double last = first;
  // A step budget rather than a clock: beside the rest of the suite a step
  // takes ten times as long. Alone, the 26 steps it needs take about 7 s.
  for (int i = 0; i < 60 && last > first / 10; ++i) last = trainer.step(batch).losses.total.item<double>();
  EXPECT_LT(last, first / 10) << "after " << trainer.currentStep() << " steps";
}

// What a run tells of its validations.
struct KeptValidations final : TrainingProgress {
  std::vector<bool> withRealVoices;
  void validated(int64_t, const ValidationScore&, const std::optional<ValidationScore>& real) override {
    withRealVoices.push_back(real.has_value());
  }
};

// A second validation, on real recordings alone, is run and logged when the
// corpus's validation split has them; with synthesised voices only, it is left out.
TEST_F(TrainerTest, ValidatesOnRealVoicesApartWhenTheSplitHasThem) {
  for (const bool real : {true, false}) {
    TempDir corpus, run;
    const std::string source = real ? "test" : "espeak-ng";
    const size_t second = 48000;
    tinycorpus::write(corpus.path(), {
        {"a.flac", "speech", source, "xx", "a", "-", 24000, tinycorpus::sine(second, 220), "train"},
        {"c.flac", "speech", source, "xx", "c", "-", 24000, tinycorpus::sine(second, 270), "valid"},
        {"d.flac", "speech", source, "xx", "d", "-", 24000, tinycorpus::sine(second, 410), "valid"},
        {"n.flac", "noise", "test", "-", "n", "white", 24000, tinycorpus::whiteNoise(second, 1), "train"},
        {"m.flac", "noise", "test", "-", "m", "white", 24000, tinycorpus::whiteNoise(second, 2), "valid"},
    });
    TrainOptions options = tinyOptions(corpus.path(), run.path());
    options.steps = 2;
    options.validateEvery = 1;
    options.validationItems = 2;
    options.validationSeconds = 0.5;
    KeptValidations kept;
    Trainer(options, kept).run();
    EXPECT_EQ(kept.withRealVoices, std::vector<bool>(2, real)) << source;
    std::ifstream log(run.path() + "/log.jsonl");
    int realLines = 0;
    for (std::string line; std::getline(log, line);) realLines += nlohmann::json::parse(line).contains("real_voice_validation");
    EXPECT_EQ(realLines, real ? 2 : 0) << source;
  }
}

}  // namespace
