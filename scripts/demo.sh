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

# What a person would type: quietlark finds the engine beside it and the
# shipped model (models/README.md), or the weights QUIETLARK_WEIGHTS names,
# and shows its bars and summary.
build/quietlark clean "$sample/talk.mp4"
echo "result: $sample/talk_quietlark.mp4" >&2

# The spectrograms of the sound before (top) and after (bottom): the noise's
# grey floor between the words should be gone.
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$sample/talk.mp4" -i "$sample/talk_quietlark.mp4" \
  -filter_complex "[0:a]showspectrumpic=s=1024x384:legend=0:scale=log[b];[1:a]showspectrumpic=s=1024x384:legend=0:scale=log[a];[b][a]vstack" \
  -frames:v 1 "$sample/spectrograms.png"
echo "spectrograms (before above, after below): $sample/spectrograms.png" >&2
