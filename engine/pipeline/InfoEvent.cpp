#include "engine/pipeline/InfoEvent.h"

#include "engine/protocol/EventStream.h"

void emitInfo(EventSink& events, const MediaFacts& facts, const std::string& exportKind, double speed) {
  EventFields fields = {{"duration", facts.duration},
                        {"has_video", facts.hasVideo},
                        {"export", exportKind},
                        {"out_duration", facts.duration / speed}};
  // Only the first audio stream is extracted; a host tells people so when
  // there are others, which ordinary files do not have.
  if (facts.audioStreams > 1) fields["audio_streams"] = std::int64_t{facts.audioStreams};
  events.emit("info", fields);
}
