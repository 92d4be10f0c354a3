#include "train/Autocast.h"

#include <ATen/autocast_mode.h>
#include <torch/version.h>

// The array library's autocast switches took the device as an argument from
// its version 2 on; the CPU build of Debian 12 is 1.13.
namespace {

#if TORCH_VERSION_MAJOR >= 2
bool enabled() { return at::autocast::is_autocast_enabled(at::kCUDA); }
void enable(bool on) {
  at::autocast::set_autocast_dtype(at::kCUDA, at::kBFloat16);
  at::autocast::set_autocast_enabled(at::kCUDA, on);
}
#else
bool enabled() { return at::autocast::is_enabled(); }
void enable(bool on) {
  at::autocast::set_autocast_gpu_dtype(at::kBFloat16);
  at::autocast::set_enabled(on);
}
#endif

}  // namespace

bool cudaAutocastOn() { return enabled(); }

CudaAutocast::CudaAutocast(bool on) : was_(enabled()) { enable(on); }

CudaAutocast::~CudaAutocast() {
  enable(was_);
  // The weights cast to bfloat16 are cached while autocast lasts; a pass
  // ends with new weights to come.
  if (!was_) at::autocast::clear_cache();
}
