#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the probe learned about an input; the video fields describe the first
// video stream that is not an attached picture.
struct MediaFacts {
  double duration = 0.0;
  bool hasAudio = false;
  int audioStreams = 0;  // the first is the one extracted
  // The codec of each audio stream, in order ("aac", "opus"): a video result
  // keeps the streams after the first as they are where it can.
  std::vector<std::string> audioCodecs;
  bool hasVideo = false;
  std::string videoCodec;
  double fps = 30.0;
  std::optional<std::int64_t> videoKbps;
  bool tenBit = false;
  bool hlg = false;
  bool pq = false;
  bool bt2020 = false;
};
