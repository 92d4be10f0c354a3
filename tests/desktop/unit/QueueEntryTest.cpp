// What the window says of its queue: the question before quitting counts
// the files still to be cleaned, with the grammar of one.
#include <gtest/gtest.h>

#include "desktop/QueueEntry.h"

namespace {

TEST(QuitQuestion, CountsTheFilesStillToBeCleaned) {
  EXPECT_EQ(quitQuestion(1), "1 file is still being cleaned: stop it and quit?");
  EXPECT_EQ(quitQuestion(2), "2 files are still being cleaned: stop them and quit?");
  QueueEntry entry;
  for (const auto& [state, still] : {std::pair{EntryState::waiting, true}, {EntryState::cleaning, true},
                                      {EntryState::done, false}, {EntryState::failed, false},
                                      {EntryState::stopped, false}}) {
    entry.state = state;
    EXPECT_EQ(stillToClean(entry), still) << stateText(entry);
  }
}

}  // namespace
