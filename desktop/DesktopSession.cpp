/*
 * Drives the window's queue: files are cleaned in order, and a cleaned one can then be blended or
 * exported many times. Starting a job hands its runner callbacks that hold only the entry's id;
 * they come back to finishClean or finishRemix, which record the outcome and start the next job on
 * the same lane. A slider move goes through a debounce per file, and the caller must keep calling
 * tick for the blend to be queued.
 */
#include "desktop/DesktopSession.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/protocol/EngineCommandLine.h"
#include "desktop/WorkFiles.h"
#include "host/client/EngineArguments.h"
#include "host/client/KeptWork.h"
#include "host/client/Locations.h"

namespace {

// Long enough to cover a drag, short enough to feel like an answer.
constexpr std::chrono::milliseconds sliderRest{400};

}  // namespace

// Each runner needs a working post of its own, so it is copied twice and not moved.
DesktopSession::DesktopSession(DesktopSetup setup, Post post, std::function<void(int)> changed)
    : setup_(std::move(setup)), changed_(std::move(changed)), cleans_(post), remixes_(post) {}

// The pointer leads into a vector that add and remove change, so keep the id and not the pointer.
const QueueEntry* DesktopSession::find(int id) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [id](const QueueEntry& e) { return e.id == id; });
  return found == entries_.end() ? nullptr : &*found;
}

QueueEntry& DesktopSession::entry(int id) {
  const QueueEntry* found = find(id);
  // Callers must pass an id still in the queue; remove refuses busy entries so that engine
  // callbacks meet this rule.
  if (!found) throw std::logic_error("no queue entry " + std::to_string(id));
  return const_cast<QueueEntry&>(*found);
}

const QueueEntry* DesktopSession::findFile(const std::string& file) const {
  const std::string path = fullPath(file);
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const QueueEntry& e) { return fullPath(e.file) == path; });
  return found == entries_.end() ? nullptr : &*found;
}

int DesktopSession::add(const std::string& file, const JobSettings& settings) {
  // The entry keeps its own settings and state here; the ones passed in are dropped.
  if (const QueueEntry* already = findFile(file)) return already->id;
  QueueEntry added;
  // Ids are not reused after a removal, so an old id cannot reach another file's entry.
  added.id = nextId_++;
  added.file = file;
  added.workDirectory = workDirectoryFor(file, setup_.cacheDirectory);
  added.settings = withinRange(settings);
  entries_.push_back(added);
  changed_(added.id);
  startNextClean();
  return added.id;
}

bool DesktopSession::retry(int id) {
  QueueEntry& job = entry(id);
  if (job.state != EntryState::failed && job.state != EntryState::stopped) return false;
  // The entry keeps its place in the vector, so it is cleaned before waiting files that were added
  // after it.
  job.state = EntryState::waiting;
  job.failure.reset();
  job.progress = JobProgress();
  changed_(id);
  startNextClean();
  return true;
}

bool DesktopSession::remove(int id) {
  const QueueEntry& job = entry(id);
  // A running engine's callbacks look the entry up by id and would throw if it were gone.
  if (job.state == EntryState::cleaning || job.remixing != RemixKind::none) return false;
  // Pending and waiting blends go too, since startNextRemix would look up the missing entry.
  debounces_.erase(id);
  waitingRemixes_.erase(std::remove_if(waitingRemixes_.begin(), waitingRemixes_.end(),
                                       [id](const Remix& remix) { return remix.id == id; }),
                        waitingRemixes_.end());
  entries_.erase(std::find_if(entries_.begin(), entries_.end(), [id](const QueueEntry& e) { return e.id == id; }));
  // The entry is already erased, so find(id) gives null to whoever is told.
  changed_(id);
  return true;
}

void DesktopSession::startNextClean() {
  // The runner clears its busy flag before it calls ended, so the call from finishClean gets past
  // this check.
  if (cleans_.busy()) return;
  const auto next = std::find_if(entries_.begin(), entries_.end(),
                                 [](const QueueEntry& e) { return e.state == EntryState::waiting; });
  if (next == entries_.end()) return;
  QueueEntry& job = *next;
  job.state = EntryState::cleaning;
  job.progress = JobProgress();
  // A clean stopped half way leaves nothing to remix.
  forgetWork(job.workDirectory);
  // The callbacks capture the id and not the reference, because an add during the clean may
  // reallocate the vector.
  const int id = job.id;
  EngineJob run{setup_.engine, processArguments(hostOptionsFor(job.settings), job.file, job.workDirectory, setup_.weights),
                job.file, job.workDirectory};
  cleans_.start(std::move(run), {[this, id](const JobProgress& progress) {
                                   entry(id).progress = progress;
                                   changed_(id);
                                 },
                                 [this, id](const JobResult& result) { finishClean(id, result); }});
  changed_(id);
}

void DesktopSession::finishClean(int id, const JobResult& result) {
  QueueEntry& job = entry(id);
  job.progress = result.progress;
  job.failure = result.failure;
  job.state = result.end == JobEnd::done ? EntryState::done
              : result.end == JobEnd::stopped ? EntryState::stopped
                                               : EntryState::failed;
  if (job.state != EntryState::done) removeEngineWork(job.workDirectory);
  if (job.state == EntryState::done) {
    job.result = result.progress.output;
    // The speed is part of the look-up, because a speed change leaves a re-timed track.
    job.drySound = dryTrack(job.workDirectory, job.settings.speed);
    try {
      // The window's engine runs in the file's work folder itself (its
      // blends and player read it there), so the record names that folder.
      keepWork(job.workDirectory, {fullPath(job.file), job.settings.speed, job.workDirectory});
    } catch (const std::system_error& error) {
      // The result is written; only a remix is lost.
      job.failure = FailureReport{"the work for a remix could not be kept", error.what()};
    }
    // At mix 1.0 the enhanced track is already the sound to hear; at 0.7, say, a blend has to be
    // made first.
    if (job.settings.mix >= 1.0) {
      job.cleanedSound = enhancedTrack(job.workDirectory);
    } else {
      queueRemix(id, RemixKind::listen);
    }
  }
  changed_(id);
  startNextClean();
}

void DesktopSession::cancel(int id) {
  QueueEntry& job = entry(id);
  // Dropped before anything is stopped, so that no blend of this file starts after the cancel.
  debounces_.erase(id);
  waitingRemixes_.erase(std::remove_if(waitingRemixes_.begin(), waitingRemixes_.end(),
                                       [id](const Remix& remix) { return remix.id == id; }),
                        waitingRemixes_.end());
  if (job.state == EntryState::waiting) {
    job.state = EntryState::stopped;
    changed_(id);
  } else if (job.state == EntryState::cleaning) {
    // The state stays cleaning until the engine has exited and finishClean records how it ended.
    cleans_.stop();
  } else if (remixRunning_ == id) {
    // The id is compared so that cancelling one file leaves another file's blend running.
    remixes_.stop();
  }
}

// The end of a stopped clean arrives later through post, when this loop has already marked the
// waiting files stopped, so finishClean finds no next file to start.
void DesktopSession::cancelAll() {
  for (const QueueEntry& job : entries_) {
    if (job.state == EntryState::waiting || job.state == EntryState::cleaning || job.remixing != RemixKind::none) {
      cancel(job.id);
    }
  }
}

void DesktopSession::mixMoved(int id, double mix, Clock::time_point now) {
  QueueEntry& job = entry(id);
  job.settings.mix = std::clamp(mix, 0.0, 1.0);
  if (job.state != EntryState::done) return;  // a waiting clean simply takes the new mix
  // The first move creates the file's debounce and later moves restart its rest: moves at 0 and
  // 300 ms give one blend, at 700 ms.
  debounces_.try_emplace(id, sliderRest).first->second.moved(job.settings.mix, now);
}

std::optional<DesktopSession::Clock::time_point> DesktopSession::tick(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto& [id, debounce] : debounces_) {
    // Only the presence of a value counts, so a mix of 0 is due like any other; the blend reads
    // settings.mix, which mixMoved has already set.
    if (debounce.due(now)) queueRemix(id, RemixKind::listen);
    // The earliest deadline wins: with files due at 700 and 900 ms, the caller is told 700.
    if (const auto deadline = debounce.deadline(); deadline && (!next || *deadline < *next)) next = deadline;
  }
  return next;
}

void DesktopSession::exportResult(int id) {
  if (entry(id).state == EntryState::done) queueRemix(id, RemixKind::exportResult);
}

void DesktopSession::queueRemix(int id, RemixKind kind) {
  // The blend reads the mix when it starts: one waiting is enough.
  const bool waiting = std::any_of(waitingRemixes_.begin(), waitingRemixes_.end(),
                                   [&](const Remix& remix) { return remix.id == id && remix.kind == kind; });
  // A running remix has left the deque, so a move during a blend queues another; a listen and an
  // export of one file can both wait.
  if (!waiting) waitingRemixes_.push_back({id, kind});
  startNextRemix();
}

void DesktopSession::startNextRemix() {
  if (remixes_.busy() || waitingRemixes_.empty()) return;
  const Remix next = waitingRemixes_.front();
  waitingRemixes_.pop_front();
  QueueEntry& job = entry(next.id);
  HostOptions options = hostOptionsFor(job.settings);
  if (next.kind == RemixKind::listen) {
    // A blend to listen to is audio in the work directory, whatever the user chose; an export
    // keeps the entry's own kind and folder.
    options.exportKind = exportWord::audio;
    try {
      options.outputDir = freshListeningFolder(job.workDirectory);
    } catch (const std::filesystem::filesystem_error& error) {
      job.failure = FailureReport{"there is no room to blend the sound to listen to", error.what()};
      changed_(next.id);
      // The lane was not taken and this request is already popped, so the next one gets its turn;
      // the recursion ends when the deque is empty.
      startNextRemix();
      return;
    }
  }
  // The dry track is found by the speed of the clean that left it.
  const std::optional<KeptWork> kept = keptWork(job.workDirectory);
  // Without a kept record, the entry's own speed stands in.
  const double speed = kept ? kept->speed : job.settings.speed;
  job.remixing = next.kind;
  remixRunning_ = next.id;
  const int id = next.id;
  const RemixKind kind = next.kind;
  remixes_.start({setup_.engine, mixArguments(options, job.file, job.workDirectory, speed), job.file, job.workDirectory},
                 {[this, id](const JobProgress& progress) {
                    entry(id).progress = progress;
                    changed_(id);
                  },
                  [this, id, kind](const JobResult& result) { finishRemix(id, kind, result); }});
  changed_(id);
}

void DesktopSession::finishRemix(int id, RemixKind kind, const JobResult& result) {
  QueueEntry& job = entry(id);
  job.remixing = RemixKind::none;
  // Cleared before startNextRemix, which sets it for the next job.
  remixRunning_.reset();
  job.progress = result.progress;
  job.failure = result.failure;
  if (result.end == JobEnd::done && result.progress.output) {
    (kind == RemixKind::listen ? job.cleanedSound : job.result) = result.progress.output;
  }
  changed_(id);
  startNextRemix();
}
