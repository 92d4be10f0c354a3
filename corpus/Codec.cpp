#include "corpus/Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "corpus/AudioClip.h"
#include "platform/TemporaryDirectory.h"
#include "platform/ChildProcess.h"

namespace {

struct Container {
  const char* encoder;
  const char* extension;  // a container whose header tells the decoder the encoder's delay
};

Container containerOf(const std::string& name) {
  if (name == "mp3") return {"libmp3lame", "mp3"};
  if (name == "aac") return {"aac", "m4a"};
  if (name == "opus") return {"libopus", "ogg"};
  throw std::invalid_argument("no lossy codec is called \"" + name + "\"");
}

// Ffmpeg's AAC encoder rounds its low-pass up to the edge of a band of scale
// factors, up to about 2 kHz past the one asked for; it is asked for less.
constexpr double aacCutoffOvershootHz = 2500;

long encoderCutoffHz(const LossyCodec& codec) {
  return std::lround(codec.name == "aac" ? codec.cutoffHz - aacCutoffOvershootHz : codec.cutoffHz);
}

std::vector<std::string> quietRun() {
  return {"-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1"};
}

// Runs ffmpeg and returns its standard output; its standard error is the
// message when it fails. One stream at a time is piped, so neither can fill
// while the other is read.
std::string run(const std::string& ffmpeg, std::vector<std::string> arguments, bool wantOutput) {
  ChildProcess child = launchChild(
      {ffmpeg, std::move(arguments), wantOutput ? ChildStream::pipe : ChildStream::discard,
       wantOutput ? ChildStream::discard : ChildStream::pipe});
  const std::string text = readToEnd(wantOutput ? child.output : child.error);
  const int status = reapChild(child.id);
  if (status != 0)
    throw std::runtime_error("ffmpeg failed (status " + std::to_string(status) + ")" +
                             (wantOutput ? std::string() : ": " + text));
  return text;
}

}  // namespace

const std::vector<LossyCodec>& lossyCodecs() {
  static const std::vector<LossyCodec> codecs{
      {"mp3", 32, 12000}, {"mp3", 64, 16000},  {"mp3", 128, 19000}, {"aac", 32, 12000}, {"aac", 64, 16000},
      {"aac", 128, 19000}, {"opus", 16, 8000}, {"opus", 24, 12000}, {"opus", 48, 20000},
  };
  return codecs;
}

std::vector<float> throughLossyCodec(const std::vector<float>& signal, const LossyCodec& codec,
                                     const std::string& ffmpeg) {
  const Container container = containerOf(codec.name);
  const TemporaryDirectory dir("quietlark-codec");
  const std::string raw = dir.path() + "/input.f32", encoded = dir.path() + "/encoded." + container.extension;
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(float)));
    if (!out) throw std::runtime_error("cannot write " + raw);
  }
  const std::string rate = std::to_string(corpusSampleRate);
  std::vector<std::string> encode = quietRun();
  encode.insert(encode.end(), {"-f", "f32le", "-ar", rate, "-ac", "1", "-i", raw, "-c:a", container.encoder, "-b:a",
                               std::to_string(codec.bitrateKbps) + "k", "-cutoff",
                               std::to_string(encoderCutoffHz(codec)), "-fflags", "+bitexact", "-y", encoded});
  run(ffmpeg, encode, false);
  std::vector<std::string> decode = quietRun();
  decode.insert(decode.end(), {"-i", encoded, "-f", "f32le", "-ar", rate, "-ac", "1", "pipe:1"});
  const std::string bytes = run(ffmpeg, decode, true);
  std::vector<float> out(signal.size(), 0.0f);
  std::memcpy(out.data(), bytes.data(), std::min(bytes.size() / sizeof(float), out.size()) * sizeof(float));
  return out;
}
