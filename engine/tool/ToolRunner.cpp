#include "engine/tool/ToolRunner.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "engine/tool/CurrentChild.h"
#include "engine/protocol/EngineError.h"
#include "engine/protocol/MediaTool.h"
#include "engine/protocol/Options.h"
#include "platform/ChildProcess.h"
#include "engine/tool/HeldChild.h"
#include "engine/tool/ProgressReport.h"
#include "engine/tool/ToolOutcome.h"
#include "engine/tool/ToolText.h"

namespace {

std::vector<std::string> fullArguments(const std::vector<std::string>& arguments, bool withProgress) {
  std::vector<std::string> full{"-nostdin", "-hide_banner", "-y"};
  if (withProgress) full.insert(full.end(), {"-progress", "pipe:1", "-nostats"});
  full.insert(full.end(), arguments.begin(), arguments.end());
  return full;
}

// Reads a stream to its end on a thread of its own, so that the tool never
// stalls on a full pipe while the other stream is being read.
class StreamReader {
 public:
  explicit StreamReader(FileDescriptor stream)
      : stream_(std::move(stream)), thread_([this] { readAll(); }) {}
  ~StreamReader() { join(); }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // The whole stream; waits for its end.
  std::string take() {
    join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(bytes_);
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  void readAll() {
    try {
      bytes_ = readToEnd(stream_);
    } catch (...) {
      failure_ = std::current_exception();  // handed over to the runner's thread in take()
    }
  }

  FileDescriptor stream_;
  std::string bytes_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// A launched tool with its two streams. The child is declared last so that
// an abandoned run terminates it before the reader of its standard error,
// which waits for the end of that stream, is joined.
class RunningTool {
 public:
  explicit RunningTool(ChildProcess child)
      : output_(std::move(child.output)), diagnostics_(std::move(child.error)), child_(child.id) {}

  const FileDescriptor& output() const { return output_; }

  // Waits for the exit; the tool's exit status and its standard error.
  std::pair<int, std::string> finish() {
    int status = child_.finish();
    return {status, diagnostics_.take()};
  }

 private:
  FileDescriptor output_;
  StreamReader diagnostics_;
  HeldChild child_;
};

// Reads standard output to its end as it arrives. Without progress the bytes
// are dropped: the pipe is drained whatever the run. A last line without
// its line feed is never parsed.
void readProgressReport(const FileDescriptor& output, const ProgressCallback& progress, double duration) {
  bool enabled = progress && duration > 0;
  std::string pending;
  for (std::string bytes = readAvailable(output); !bytes.empty(); bytes = readAvailable(output)) {
    if (!enabled) continue;
    pending += bytes;
    consumeProgressLines(pending, progress, duration);
  }
}

}  // namespace

std::string toolPath() { return ffmpegPath(); }

std::string runTool(const std::vector<std::string>& arguments, const std::string& failureCode,
                    const ProgressCallback& progress, double duration) {
  RunningTool tool(launchHeldChild({toolPath(), fullArguments(arguments, progress != nullptr)}));
  readProgressReport(tool.output(), progress, duration);
  auto [status, diagnostics] = tool.finish();
  std::string text = decodeUtf8(diagnostics);
  checkToolOutcome(status, text, failureCode);
  return text;
}

std::string lastLines(const std::string& text, int count) {
  std::vector<std::string> lines = nonEmptyLines(trimWhitespace(text, true));
  size_t kept = std::min(lines.size(), static_cast<size_t>(std::max(count, 0)));
  std::string joined;
  for (size_t i = lines.size() - kept; i < lines.size(); ++i) {
    if (!joined.empty()) joined += "\n";
    joined += lines[i];
  }
  return joined;
}
