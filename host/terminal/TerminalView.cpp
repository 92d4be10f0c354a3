#include "platform/StandardStreams.h"
#include "host/client/FailureWords.h"
#include "host/terminal/Summary.h"
#include "host/terminal/TerminalBlock.h"
#include "host/terminal/Views.h"
#include "host/terminal/platform/Terminal.h"

namespace {

// Often enough that the time left counts down smoothly between events.
constexpr int redrawMilliseconds = 200;
constexpr std::chrono::milliseconds fastestRedraw{50};

RunState stateOf(const JobResult& result) {
  switch (result.end) {
    case JobEnd::done:
      return RunState::finished;
    case JobEnd::stopped:
      return RunState::stopped;
    default:
      return RunState::failed;
  }
}

class TerminalView : public JobView {
 public:
  void started(const std::string& file) override {
    title_ = file;
    progress_ = {};
    state_ = RunState::running;
    shownLines_ = 0;
    draw();
  }

  // A new stage shows at once; progress within a stage at most every
  // `fastestRedraw`, so a chatty engine cannot flood a slow terminal.
  void engineLine(const std::string&, const JobProgress& progress) override {
    const bool newStage = progress.stages.size() != progress_.stages.size();
    progress_ = progress;
    if (newStage || Clock::now() - drawnAt_ >= fastestRedraw) draw();
  }

  int tickMilliseconds() const override { return redrawMilliseconds; }

  void tick(const JobProgress& progress) override {
    progress_ = progress;
    draw();
  }

  void resumed(const JobProgress& progress) override {
    shownLines_ = 0;
    tick(progress);
  }

  void ended(const JobResult& result) override {
    progress_ = result.progress;
    state_ = stateOf(result);
    draw();
    shownLines_ = 0;
    reportFailure(result);
  }

  void batchEnded(const BatchOutcome& outcome) override { writeClosingReport(outcome); }

 private:
  // Back to the first line of the block, each line rewritten and the rest of
  // it cleared, then everything below cleared (the terminal's "^C" echo).
  void draw() {
    std::string text;
    if (shownLines_ > 0) text += "\r\x1b[" + std::to_string(shownLines_) + "A";
    const std::vector<std::string> lines = terminalBlock(title_, progress_, state_, Clock::now(), terminalColumns());
    for (const std::string& line : lines) text += line + "\x1b[K\n";
    text += "\x1b[J";
    shownLines_ = lines.size();
    drawnAt_ = Clock::now();
    writeStandardOutput(text);
  }

  std::string title_;
  JobProgress progress_;
  RunState state_ = RunState::running;
  size_t shownLines_ = 0;
  Clock::time_point drawnAt_;
};

}  // namespace

std::unique_ptr<JobView> terminalView() { return std::make_unique<TerminalView>(); }
