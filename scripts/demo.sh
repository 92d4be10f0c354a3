#!/usr/bin/env bash
# Fresh machine to a processed clip: installs dependencies, builds, makes a
# sample recording (espeak-ng speech with added noise, over a test picture),
# then runs the engine's main job on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

sample=sample
mkdir -p "$sample"
espeak-ng -v en -s 150 -w "$sample/speech.wav" \
  "Good morning. This is a short recording made to try the engine. The fan in the room is loud today."
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -i "$sample/speech.wav" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.08:sample_rate=48000" \
  -f lavfi -i "testsrc2=size=640x360:rate=30" \
  -filter_complex "[0:a]aresample=48000,apad=pad_dur=1[s];[s][1:a]amix=inputs=2:duration=first:normalize=0[a]" \
  -map 2:v -map "[a]" -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac "$sample/talk.mp4"

# The engine never overwrites an output; clear the previous demo's so the
# result keeps its documented name.
rm -f "$sample"/talk_quietlark*.mp4

# Once a trained model ships, the demo is what a person would type: quietlark
# finds the model and the engine beside it, and shows its bars and summary.
if [ -z "${QUIETLARK_WEIGHTS:-}" ] && [ -f models/default.safetensors ]; then
  build/quietlark clean "$sample/talk.mp4"
  exit
fi

# Until then, unless QUIETLARK_WEIGHTS names a trained file, these are seeded
# random weights of the reference configuration, so the output shows the
# pipeline working, not a cleaner voice.
if [ -n "${QUIETLARK_WEIGHTS:-}" ]; then
  weights=$QUIETLARK_WEIGHTS
  echo "weights: $weights" >&2
else
  weights=$sample/reference-random.safetensors
  [ -f "$weights" ] || build/quietlark_make_weights --reference --seed 1 --output "$weights"
  echo "weights: $weights (seeded random, reference configuration; not a trained model)" >&2
fi

build/quietlark_engine process --input "$sample/talk.mp4" --work-dir "$sample/work" --weights "$weights"
echo "result: $sample/talk_quietlark.mp4" >&2
