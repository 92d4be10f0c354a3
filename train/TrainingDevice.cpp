#include "train/TrainingDevice.h"

#include <c10/core/impl/DeviceGuardImplInterface.h>
#include <torch/cuda.h>

#include <stdexcept>

namespace {

// The array library registers its CUDA device support only when it was
// built with CUDA; a build without it still answers that no GPU is there.
bool builtWithCuda() { return c10::impl::hasDeviceGuardImpl(c10::DeviceType::CUDA); }

}  // namespace

std::string trainingDevice(const std::string& asked) {
  if (asked.empty()) return torch::cuda::is_available() ? "cuda" : "cpu";
  if (asked == "cpu") return asked;
  if (asked != "cuda") throw std::invalid_argument("--device needs cpu or cuda, not \"" + asked + "\"");
  if (!builtWithCuda()) {
    throw std::invalid_argument(
        "--device cuda: this trainer was built with an array library without CUDA "
        "(scripts/build-cuda.sh builds build-cuda/quietlark_train with one)");
  }
  if (!torch::cuda::is_available()) {
    throw std::invalid_argument("--device cuda: no GPU found (the array library has CUDA, but no device answers)");
  }
  return asked;
}

FusedOps fusedOpsFor(const std::string& device) {
  return device == "cpu" ? FusedOps::kernels : FusedOps::compositions;
}

FusedOps parseFusedOps(const std::string& text) {
  if (text == "kernels") return FusedOps::kernels;
  if (text == "compositions") return FusedOps::compositions;
  throw std::invalid_argument("--fused-ops needs kernels or compositions, not \"" + text + "\"");
}
