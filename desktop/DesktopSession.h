#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/EngineRunner.h"
#include "desktop/MixDebounce.h"
#include "desktop/QueueEntry.h"

// What every job works with, found once when the window opens.
struct DesktopSetup {
  std::string engine;          // quietlark_engine
  std::string cacheDirectory;  // the work directories live under it
  std::string weights;         // the model the cleans use
};

// The queue of the window: files cleaned one after the other with `process`,
// and after a clean, blends with `mix` as the slider moves (to listen to) and
// exports into the output folder. Cleans and remixes run on two lanes, so a
// slider answers while the next file cleans. Everything here runs on the
// owner's thread; `changed` names the entry that changed.
class DesktopSession {
 public:
  using Clock = MixDebounce::Clock;

  DesktopSession(DesktopSetup setup, Post post, std::function<void(int id)> changed);

  // A file already in the queue is not added again: its entry's id comes back.
  int add(const std::string& file, const JobSettings& settings);
  // A failed or cancelled file is cleaned again, with its settings; false
  // for one in any other state.
  bool retry(int id);
  // Takes a file that is not being worked on off the queue; false otherwise.
  bool remove(int id);
  // A waiting file is not started; a running engine is asked to stop.
  void cancel(int id);
  void cancelAll();

  // The mix of a cleaned file moved; its blend runs once the slider rests.
  void mixMoved(int id, double mix, Clock::time_point now);
  // Starts the blends that are due; when to call it again, if at all.
  std::optional<Clock::time_point> tick(Clock::time_point now);
  // Writes the file's blend at its mix into its output folder, as the engine names it.
  void exportResult(int id);

  const std::vector<QueueEntry>& entries() const { return entries_; }
  const QueueEntry* find(int id) const;
  bool busy() const { return cleans_.busy() || remixes_.busy(); }

 private:
  struct Remix {
    int id;
    RemixKind kind;
  };

  QueueEntry& entry(int id);
  const QueueEntry* findFile(const std::string& file) const;
  void startNextClean();
  void finishClean(int id, const JobResult& result);
  void queueRemix(int id, RemixKind kind);
  void startNextRemix();
  void finishRemix(int id, RemixKind kind, const JobResult& result);

  DesktopSetup setup_;
  std::function<void(int)> changed_;
  std::vector<QueueEntry> entries_;
  int nextId_ = 1;
  std::map<int, MixDebounce> debounces_;
  std::deque<Remix> waitingRemixes_;
  std::optional<int> remixRunning_;
  // Last: destroyed first, so that no engine outlives what it reports to.
  EngineRunner cleans_;
  EngineRunner remixes_;
};
