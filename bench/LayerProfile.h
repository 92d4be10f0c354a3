#pragma once

// Time per named scope of one thread, from libtorch's record-function hooks:
// the network marks its kernels and layer groups ("encoder_conv",
// "mamba_in_proj", "mamba_selective_scan", ...) and every array operation is
// marked by libtorch itself ("aten::cat", ...). Each scope gets its inclusive
// time (with what it called) and its self time (without the marked scopes it
// called), so nested marks are never counted twice in a self-time total.

#include <ATen/record_function.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct ScopeTime {
  double inclusive = 0;
  double self = 0;
  long calls = 0;
};

class LayerProfile {
 public:
  // Records the scopes that run on the calling thread until stop().
  void start() {
    active() = this;
    owner_ = std::this_thread::get_id();
    handle_ = at::addGlobalCallback(
        at::RecordFunctionCallback(&LayerProfile::enter, &LayerProfile::leave)
            .scopes({at::RecordScope::FUNCTION, at::RecordScope::USER_SCOPE}));
  }

  void stop() {
    at::removeCallback(handle_);
    active() = nullptr;
  }

  const std::map<std::string, ScopeTime>& scopes() const { return scopes_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Frame {
    std::string name;
    Clock::time_point start;
    double childTime = 0;
  };

  static LayerProfile*& active() {
    static LayerProfile* profile = nullptr;
    return profile;
  }

  static std::unique_ptr<at::ObserverContext> enter(const at::RecordFunction& fn) {
    LayerProfile* p = active();
    if (p != nullptr && std::this_thread::get_id() == p->owner_) p->stack_.push_back({fn.name(), Clock::now()});
    return nullptr;
  }

  static void leave(const at::RecordFunction&, at::ObserverContext*) {
    LayerProfile* p = active();
    if (p == nullptr || std::this_thread::get_id() != p->owner_ || p->stack_.empty()) return;
    const Frame frame = p->stack_.back();
    p->stack_.pop_back();
    const double seconds = std::chrono::duration<double>(Clock::now() - frame.start).count();
    ScopeTime& t = p->scopes_[frame.name];
    // A scope that calls itself (an operation re-dispatching to its own name)
    // is counted once, by its outermost call.
    const bool nested = std::any_of(p->stack_.begin(), p->stack_.end(),
                                    [&](const Frame& f) { return f.name == frame.name; });
    if (!nested) t.inclusive += seconds;
    t.self += seconds - frame.childTime;
    ++t.calls;
    if (!p->stack_.empty()) p->stack_.back().childTime += seconds;
  }

  std::thread::id owner_;
  at::CallbackHandle handle_ = 0;
  std::vector<Frame> stack_;
  std::map<std::string, ScopeTime> scopes_;
};

}  // namespace bench
