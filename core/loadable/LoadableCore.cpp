#include "core/loadable/LoadableCore.h"

#include "core/ComputeThreads.h"
#include "core/Enhancer.h"

namespace {

class CoreEnhancer final : public LoadedEnhancer {
 public:
  CoreEnhancer(const std::string& weightsPath, double chunkSeconds, double hopPortion)
      : enhancer_(weightsPath, at::kFloat, chunkSeconds, hopPortion) {}

  std::int64_t chunkCount(std::int64_t sampleCount) const override { return enhancer_.chunkCount(sampleCount); }

  std::string device() const override { return enhancer_.device(); }

  void runStream(std::int64_t sampleCount, const ChunkSource& source, const JoinedSink& sink,
                 const ChunkProgress& progress, const IsCancelled& isCancelled) const override {
    enhancer_.runStream(sampleCount, source, sink, progress, isCancelled);
  }

 private:
  Enhancer enhancer_;
};

std::unique_ptr<LoadedEnhancer> openEnhancer(const std::string& weightsPath, double chunkSeconds,
                                             double hopPortion) {
  // The bound on the freed memory the process keeps is set by the network
  // itself, on its first pass (see core/platform/WorkingMemory.h).
  useComputeThreads();
  return std::make_unique<CoreEnhancer>(weightsPath, chunkSeconds, hopPortion);
}

}  // namespace

// The library's one exported symbol; every other symbol stays inside it.
extern "C" [[gnu::visibility("default")]] const LoadableCore quietlarkLoadableCore{loadableCoreVersion,
                                                                                  openEnhancer};
