#!/usr/bin/env bash
# The evaluation tables: sets up and builds like the other scripts, makes the
# evaluation's Python environment (scripts/setup-evaluation.sh --recogniser:
# the peers, the field's measures and their recogniser, in
# build/evaluation-venv), then scores the unprocessed input, ffmpeg's afftdn
# (default and nr=30:nf=-40:tn=1), DeepFilterNet 3, RNNoise, noisereduce and
# the engine on the same fixed validation items of the corpus, keeping every
# output, and scores them with the field's measures too
# (evaluation/python/score.py: headline.md). It prints headline.md, then the
# tables of our own measures (table.md in the work directory): real voices
# first, the yardstick, then the same
# voices in pink, brown, hum and babble, then in brown, pink and hum of other
# generators than the corpus's, then the earlier table of all validation
# voices, synthetic ones among them.
#   scripts/evaluate.sh [--weights W]... | --no-engine] [--corpus DIR] [--work-dir DIR]
#                       [--items N] [--coloured-items N] [--other-generator-items N]
#                       [--synthetic-items N] [--seconds S] [--jobs N]
# Weights: --weights, else $QUIETLARK_WEIGHTS, else the shipped model
# (models/default.safetensors). Given more than once, each weights file is a
# column of its own, scored on the same items in the same run.
# Corpus: --corpus, else $QUIETLARK_DATA, else data/corpus; made by
# scripts/make-corpus.sh when it has no manifest yet. --work-dir holds the
# items, the tables and each item's scores (default build/evaluation): one
# per comparison keeps an earlier run's scores from being written over.
# The work directory keeps, for the field's measures: items/ITEM.wav (the
# noisy input) and items/ITEM.clean.wav (its clean voice), items.csv (what
# each item is), systems.csv (each system, the folder of its outputs, its
# threads and times) and each system's outputs, FOLDER/ITEM.wav.
# --items sets the real-voice items (default 245, 35 per condition; pink,
# brown and hum join babble and the recorded noises at -5 to 10 dB),
# --coloured-items those of the same real voices, speaking on as read speech
# does, in pink, brown, hum and babble at 0, 5 and 10 dB (default 90, 30 per
# SNR; 0 leaves it out), --other-generator-items those in noise of other
# generators (default 45, 15 per SNR; 0 leaves it out),
# --synthetic-items those of the earlier table (default 240; 0 leaves it
# out), --seconds each item's length (default 3). A quick comparison of
# checkpoints: --items 70 --coloured-items 30 --other-generator-items 30
# --synthetic-items 0.
# The engine and afftdn run --jobs items at once (4 unless given), each
# engine on $OMP_NUM_THREADS threads (2 unless set): 8 threads in all. Many
# engines of few threads waste less than one of many on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."

weights=()
jobs=4
corpus=${QUIETLARK_DATA:-data/corpus}
work=build/evaluation
passed=()
engine=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --weights | --corpus | --work-dir | --items | --coloured-items | --other-generator-items | --synthetic-items | \
      --seconds | --jobs)
      [ $# -ge 2 ] || { echo "evaluate.sh: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --weights) weights+=("$2") ;;
        --corpus) corpus=$2 ;;
        --work-dir) work=$2 ;;
        --jobs) jobs=$2 ;;
        *) passed+=("$1" "$2") ;;
      esac
      shift 2 ;;
    --no-engine) engine=no; shift ;;
    *) echo "usage: scripts/evaluate.sh [--weights W]... | --no-engine] [--corpus DIR] [--work-dir DIR] [--items N]" \
            "[--coloured-items N] [--other-generator-items N] [--synthetic-items N] [--seconds S] [--jobs N]" >&2
       exit 2 ;;
  esac
done
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}

scripts/setup.sh
scripts/build.sh
python=build/evaluation-venv/bin/python
scripts/setup-evaluation.sh --recogniser ||
  echo "evaluate.sh: the evaluation's Python environment could not be made; its peers and measures are left out" >&2
[ -f "$corpus/manifest.tsv" ] || scripts/make-corpus.sh "$corpus"

if [ "$engine" = no ]; then
  passed+=(--no-engine)
else
  [ ${#weights[@]} -gt 0 ] || weights=("${QUIETLARK_WEIGHTS:-models/default.safetensors}")
  passed+=(--engine build/quietlark_engine)
  for file in "${weights[@]}"; do passed+=(--weights "$file"); done
fi

mkdir -p "$work"
build/quietlark_evaluate --corpus "$corpus" --work-dir "$work" --output "$work/table.md" \
  --python "$python" --jobs "$jobs" "${passed[@]}" > /dev/null
if [ -x "$python" ]; then
  "$python" evaluation/python/score.py --work-dir "$work"
  cat "$work/headline.md"
  echo
fi
cat "$work/table.md"
