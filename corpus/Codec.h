#pragma once

#include <string>
#include <vector>

// A lossy encoder at one setting, as a recording may have passed through
// before it reaches the engine (a phone's voice memo, a video site, a call).
struct LossyCodec {
  std::string name;     // "mp3", "aac" or "opus"
  int bitrateKbps = 64;
  double cutoffHz = 16000;  // the encoder's band: nothing above it survives
};

// The codecs and settings drawn from: low bitrates with a narrow band to
// transparent ones.
const std::vector<LossyCodec>& lossyCodecs();

// `signal` (48 kHz mono) encoded and decoded again by ffmpeg, as the same
// number of samples in step with the input (the decoders remove the encoders'
// delay; a decoder's last partial frame is cut or padded with zeros).
// Throws std::runtime_error with ffmpeg's message when either run fails.
std::vector<float> throughLossyCodec(const std::vector<float>& signal, const LossyCodec& codec,
                                     const std::string& ffmpeg);
