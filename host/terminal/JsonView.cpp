#include <nlohmann/json.hpp>

#include "platform/StandardStreams.h"
#include "host/client/FailureWords.h"
#include "host/terminal/Summary.h"
#include "host/terminal/Views.h"

namespace {

// The key each line gains: the file it belongs to, as the person named it.
const char* const fileKey = "file";

// The engine's line with the file's name added in front of its own keys,
// which stay as the engine wrote them. A line that is not an event object,
// or one that already names a file, goes through untouched.
std::string withFile(const std::string& line, const std::string& file) {
  const nlohmann::json event = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!event.is_object() || event.contains(fileKey)) return line;
  const size_t brace = line.find('{');
  const std::string field = nlohmann::json(fileKey).dump() + ":" +
                            nlohmann::json(file).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return line.substr(0, brace + 1) + field + (event.empty() ? "" : ",") + line.substr(brace + 1);
}

// Standard output carries the engine's lines, each with the file it is about;
// people still get failures and interrupts in words on standard error.
class JsonView : public JobView {
 public:
  void started(const std::string& file) override { file_ = file; }
  void engineLine(const std::string& line, const JobProgress&) override {
    writeStandardOutput(withFile(line, file_) + "\n");
  }
  void ended(const JobResult& result) override { reportFailure(result); }
  void batchEnded(const BatchOutcome& outcome) override { writeStandardError(stopNotice(outcome)); }

 private:
  std::string file_;
};

}  // namespace

std::unique_ptr<JobView> jsonView() { return std::make_unique<JsonView>(); }
