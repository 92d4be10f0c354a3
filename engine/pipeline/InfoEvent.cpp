#include "engine/pipeline/InfoEvent.h"

#include "engine/protocol/Events.h"

void emitInfo(EventSink& events, const MediaFacts& facts, const std::string& exportKind, double speed) {
  InfoEvent info;
  info.duration = facts.duration;
  info.hasVideo = facts.hasVideo;
  info.exportKind = exportKind;
  info.outDuration = facts.duration / speed;
  // Only the first audio stream is extracted; a host tells people so when
  // there are others, which ordinary files do not have.
  if (facts.audioStreams > 1) info.audioStreams = std::int64_t{facts.audioStreams};
  emitEvent(events, info);
}
