/*
 * Words an entry's state for the window and tells which files a quit would interrupt.
 */
#include "desktop/QueueEntry.h"

#include "host/client/StageText.h"

std::string stateText(const QueueEntry& entry) {
  switch (entry.state) {
    case EntryState::waiting:
      return "waiting";
    case EntryState::cleaning: {
      // No stage is current until the engine reports one, hence "starting".
      const StageProgress* stage = currentStage(entry.progress);
      return stage ? stageLabel(stage->name) : "starting";
    }
    case EntryState::done:
      // A remix shows only on a done entry, and the text returns to "done" when finishRemix resets
      // the kind.
      if (entry.remixing == RemixKind::listen) return "blending";
      if (entry.remixing == RemixKind::exportResult) return "exporting";
      return "done";
    case EntryState::failed:
      return "failed";
    case EntryState::stopped:
      return "cancelled";
  }
  // Reached only by a value outside the enum.
  return "";
}

bool stillToClean(const QueueEntry& entry) {
  return entry.state == EntryState::waiting || entry.state == EntryState::cleaning;
}

std::string quitQuestion(std::size_t filesStillToClean) {
  if (filesStillToClean == 1) return "1 file is still being cleaned: stop it and quit?";
  return std::to_string(filesStillToClean) + " files are still being cleaned: stop them and quit?";
}
