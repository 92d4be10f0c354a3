#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "desktop/JobSettings.h"
#include "host/client/JobProgress.h"
#include "host/client/JobResult.h"

enum class EntryState { waiting, cleaning, done, failed, stopped };

// What the engine is doing for a file after its clean: a blend to listen
// to, or an export of the blend into the output folder.
enum class RemixKind { none, listen, exportResult };

// One file of the queue, from the moment it is added.
struct QueueEntry {
  int id = 0;
  std::string file;           // as it was opened
  std::string workDirectory;  // where the engine keeps its work for the file
  JobSettings settings;       // the mix follows the slider once the clean is done
  EntryState state = EntryState::waiting;
  JobProgress progress;       // of the engine run under way, or the last one
  std::optional<FailureReport> failure;   // of the last run, clean or remix
  std::optional<std::string> result;      // the file last written into the output folder
  // The sound to compare, at one timing: the dry track the network was given
  // and the blend at settings.mix.
  std::string drySound;
  std::optional<std::string> cleanedSound;
  RemixKind remixing = RemixKind::none;
};

std::string stateText(const QueueEntry& entry);

// Whether the entry is still to be cleaned, or being cleaned.
bool stillToClean(const QueueEntry& entry);

// "2 files are still being cleaned: stop them and quit?"
std::string quitQuestion(std::size_t filesStillToClean);
