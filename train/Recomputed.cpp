/*
 * Trades a second forward pass for memory: a custom autograd function runs the body unrecorded,
 * saves just its input and weights, and runs it again with recording on when gradients are asked
 * for. The callable travels from forward to backward as a capsule in the context, next to the
 * autocast state. With grad mode off none of this is set up.
 */
#include "train/Recomputed.h"

#include <ATen/core/grad_mode.h>
#include <torch/csrc/autograd/autograd.h>
#include <torch/csrc/autograd/custom_function.h>

#include <utility>

#include "train/Autocast.h"

namespace {

using torch::autograd::AutogradContext;
using torch::autograd::variable_list;

// The body, held where the autograd context can keep it until the backward pass.
struct Body : torch::CustomClassHolder {
  explicit Body(std::function<at::Tensor(const at::Tensor&)> f) : run(std::move(f)) {}
  std::function<at::Tensor(const at::Tensor&)> run;
};

struct RecomputedFunction : torch::autograd::Function<RecomputedFunction> {
  static at::Tensor forward(AutogradContext* ctx, const at::Tensor& input, at::TensorList weights,
                            const c10::intrusive_ptr<Body>& body) {
    // The input comes first and the weights after it; backward splits them by that order.
    variable_list saved{input};
    saved.insert(saved.end(), weights.begin(), weights.end());
    ctx->save_for_backward(saved);
    ctx->saved_data["body"] = at::IValue::make_capsule(body);
    // The backward pass runs on the autograd engine's threads, where the
    // forward pass's autocast is not on: it is carried over.
    ctx->saved_data["autocast"] = cudaAutocastOn();
    return body->run(input);
  }

  static variable_list backward(AutogradContext* ctx, variable_list outputGradients) {
    const variable_list saved = ctx->get_saved_variables();
    const auto body = c10::static_intrusive_pointer_cast<Body>(ctx->saved_data["body"].toCapsule());
    // Just the input is detached, so the new graph ends there. The weights stay the tensors the
    // body itself reads, since gradients for detached copies would find no path.
    variable_list inputs{saved[0].detach().requires_grad_(true)};
    inputs.insert(inputs.end(), saved.begin() + 1, saved.end());
    at::Tensor output;
    {
      const at::AutoGradMode recording(true);
      const CudaAutocast autocast(ctx->saved_data["autocast"].toBool());
      output = body->run(inputs[0]);
    }
    // A listed weight the body didn't use yields an undefined gradient here instead of an error.
    variable_list gradients = torch::autograd::grad({output}, inputs, {outputGradients[0]},
                                                    /*retain_graph=*/false, /*create_graph=*/false,
                                                    /*allow_unused=*/true);
    gradients.emplace_back();  // the body's
    return gradients;
  }
};

}  // namespace

at::Tensor recomputedInBackward(const at::Tensor& input, const std::vector<at::Tensor>& weights,
                                std::function<at::Tensor(const at::Tensor&)> body) {
  if (!at::GradMode::is_enabled()) return body(input);
  return RecomputedFunction::apply(input, at::TensorList(weights), c10::make_intrusive<Body>(std::move(body)));
}
