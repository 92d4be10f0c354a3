/*
 * Reports a job as plain lines led by the file's title, adding progress lines only when something
 * new is reached. Each engine event brings the whole progress so far, which is compared with what
 * was already shown: the number of stages, the step within the current stage and whether the note
 * was given. started() resets that state, so it has to come before a file's events.
 */
#include <cmath>

#include "platform/StandardStreams.h"
#include "host/client/FailureWords.h"
#include "host/client/StageText.h"
#include "host/terminal/Summary.h"
#include "host/client/TextLayout.h"
#include "host/terminal/Views.h"

namespace {

constexpr int stepsPerStage = 10;

class PlainView : public JobView {
 public:
  void started(const std::string& file) override {
    title_ = displayable(file);
    stagesShown_ = 0;
    stepShown_ = 0;
    noteShown_ = false;
  }

  void engineLine(const std::string&, const JobProgress& progress) override {
    if (const std::string note = audioStreamsNote(progress); !note.empty() && !noteShown_) {
      noteShown_ = true;
      say(note);
    }
    if (progress.stages.empty()) return;
    const StageProgress& stage = progress.stages.back();
    // Only the newest stage is announced: if two begin between events, the earlier one gets no
    // line.
    if (progress.stages.size() > stagesShown_) {
      stagesShown_ = progress.stages.size();
      stepShown_ = 0;
      say(stageLabel(stage.name) + (stage.device.empty() ? "" : " on " + stage.device));
    }
    // Rounded down: going from 0.08 to 0.37 moves from step 0 to step 3 and prints one line, not
    // three. A stage without a fraction stays at step 0 and prints none.
    const int step = static_cast<int>(std::floor(stage.fraction.value_or(0.0) * stepsPerStage));
    if (step > stepShown_) {
      stepShown_ = step;
      const std::optional<double> left = secondsLeft(stage, Clock::now());
      say(stageLabel(stage.name) + " " + percentText(stage) +
          (left && step < stepsPerStage ? " (ETA " + formatClock(*left) + ")" : ""));
    }
  }

  void ended(const JobResult& result) override {
    if (result.end == JobEnd::done) {
      say("done in " + formatSeconds(result.seconds) +
          (result.progress.output ? " -> " + displayable(*result.progress.output) : ""));
    } else if (result.end == JobEnd::failed) {
      say("failed");  // why follows once, on standard error
    } else if (result.end == JobEnd::stopped) {
      say("stopped");
    }
    reportFailure(result);
  }

  void batchEnded(const BatchOutcome& outcome) override { writeClosingReport(outcome); }

 private:
  void say(const std::string& words) { writeStandardOutput(title_ + ": " + words + "\n"); }

  std::string title_;
  size_t stagesShown_ = 0;
  int stepShown_ = 0;
  bool noteShown_ = false;
};

}  // namespace

std::unique_ptr<JobView> plainView() { return std::make_unique<PlainView>(); }
