#include "core/network/NetworkPass.h"

#include <utility>

#include "core/kernels/VectorWidth.h"

Deferred::Deferred(Work work) : state_(std::make_shared<State>()) { state_->work = std::move(work); }

Deferred Deferred::ready(at::Tensor value) {
  Deferred deferred(nullptr);
  deferred.state_->value = std::move(value);
  return deferred;
}

const at::Tensor& Deferred::get() const {
  if (state_->work) {
    state_->value = state_->work();
    state_->work = nullptr;
  }
  return state_->value;
}

const Deferred& PassContext::checkpoint(const Deferred& value) const {
  evaluate_([&] { value.get(); });
  return value;
}

DenseLayout fastestDenseLayout() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return wideVectorsAvailable() ? DenseLayout::channelsLast : DenseLayout::planar;
#else
  return DenseLayout::channelsLast;
#endif
}
