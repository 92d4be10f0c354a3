#include "engine/platform/StandardStreams.h"
#include "host/FailureWords.h"
#include "host/Summary.h"
#include "host/Views.h"

namespace {

// Standard output carries the engine's lines and nothing else; people still
// get failures and interrupts in words on standard error.
class JsonView : public JobView {
 public:
  void started(const std::string&) override {}
  void engineLine(const std::string& line, const JobProgress&) override { writeStandardOutput(line + "\n"); }
  void ended(const JobResult& result) override { reportFailure(result); }
  void batchEnded(const BatchOutcome& outcome) override { writeStandardError(stopNotice(outcome)); }
};

}  // namespace

std::unique_ptr<JobView> jsonView() { return std::make_unique<JsonView>(); }
