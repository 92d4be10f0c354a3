#!/usr/bin/env bash
# A corpus of a few dozen files for timing the trainer (scripts/bench-train.sh):
# synthesised sentences in four voices and coloured noise, 48 kHz mono FLAC
# with the manifest the sampler reads, into DIR (default build/bench-corpus).
# Enough for every kind of item a run draws; nothing to train a model on.
# Needs espeak-ng and sox. A corpus already there is kept.
#   scripts/make-bench-corpus.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench-corpus}
[ -f "$dir/manifest.tsv" ] && exit 0
for tool in espeak-ng sox soxi; do
  command -v "$tool" >/dev/null || { echo "make-bench-corpus.sh: $tool is needed" >&2; exit 1; }
done
mkdir -p "$dir/speech" "$dir/noise"
manifest="$dir/manifest.tsv.writing"
printf 'path\tkind\tsource\tlanguage\tvoice\tnoise_kind\tbandwidth_hz\tseconds\tlicence\tsplit\n' > "$manifest"
sentences=(
  "The quick brown fox jumps over the lazy dog while the kettle boils in the kitchen."
  "Please call Stella and ask her to bring these things with her from the store."
  "A rainbow is a division of white light into many beautiful colours across the sky."
  "When the sunlight strikes raindrops in the air, they act as a prism and form a bow."
)
entry() {  # path kind source voice noise_kind split
  local seconds
  seconds=$(soxi -D "$dir/$1")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t24000\t%s\tpublic-domain\t%s\n' "$1" "$2" "$3" \
    "$([ "$2" = speech ] && echo en || echo -)" "$4" "$5" "$seconds" "$6" >> "$manifest"
}
voice_number=0
for voice in en-gb en-us en-gb-scotland en-gb-x-rp; do
  split=$([ $voice_number -lt 3 ] && echo train || echo valid)
  for i in "${!sentences[@]}"; do
    file="speech/$voice-$i.flac"
    espeak-ng -v "$voice" -w "$dir/$voice-$i.wav" "${sentences[$i]} ${sentences[$(( (i + 1) % 4 ))]}"
    sox "$dir/$voice-$i.wav" -c 1 -b 16 "$dir/$file" norm -3 rate 48000
    rm "$dir/$voice-$i.wav"
    entry "$file" speech espeak-ng "$voice" - "$split"
  done
  voice_number=$((voice_number + 1))
done
for colour in white pink brown; do
  for split in train valid; do
    file="noise/$colour-$split.flac"
    sox -n -r 48000 -c 1 -b 16 "$dir/$file" synth 12 "${colour}noise" vol 0.3
    entry "$file" noise synthetic "$colour" "$colour" "$split"
  done
done
mv "$manifest" "$dir/manifest.tsv"
