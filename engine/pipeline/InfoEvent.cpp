#include "engine/pipeline/InfoEvent.h"

#include "engine/front/EventStream.h"

void emitInfo(const MediaFacts& facts, const std::string& exportKind, double speed) {
  emitEvent("info", {{"duration", facts.duration},
                     {"has_video", facts.hasVideo},
                     {"export", exportKind},
                     {"out_duration", facts.duration / speed}});
}
