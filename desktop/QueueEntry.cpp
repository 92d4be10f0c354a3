/*
 * Puts an entry's state into words for the queue, with the engine's stage while a clean runs.
 */
#include "desktop/QueueEntry.h"

#include "host/StageText.h"

std::string stateText(const QueueEntry& entry) {
  switch (entry.state) {
    case EntryState::waiting:
      return "waiting";
    case EntryState::cleaning: {
      const StageProgress* stage = currentStage(entry.progress);
      return stage ? stageLabel(stage->name) : "starting";
    }
    case EntryState::done:
      // Looked at only under done: a blend or export has no state of its own.
      if (entry.remixing == RemixKind::listen) return "blending";
      if (entry.remixing == RemixKind::exportResult) return "exporting";
      return "done";
    case EntryState::failed:
      return "failed";
    case EntryState::stopped:
      return "cancelled";
  }
  return "";
}
