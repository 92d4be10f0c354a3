#!/usr/bin/env bash
# The evaluation table: sets up and builds like the other scripts, installs
# RNNoise, then scores the unprocessed input, ffmpeg's afftdn (default and
# nr=30:nf=-40:tn=1), RNNoise and the engine on the same fixed validation
# items of the corpus, and prints the table (also written to
# build/evaluation/table.md).
#   scripts/evaluate.sh [--weights W | --no-engine] [--corpus DIR] [--items N] [--seconds S]
# Weights: --weights, else $QUIETLARK_WEIGHTS, else the shipped model
# (models/default.safetensors).
# Corpus: --corpus, else $QUIETLARK_DATA, else data/corpus; made by
# scripts/make-corpus.sh when it has no manifest yet.
# --items and --seconds make a smaller table for development; the default is
# the full one (240 items of 3 s). --no-engine scores the other systems alone.
set -euo pipefail
cd "$(dirname "$0")/.."

weights=${QUIETLARK_WEIGHTS:-}
corpus=${QUIETLARK_DATA:-data/corpus}
passed=()
engine=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --weights | --corpus | --items | --seconds)
      [ $# -ge 2 ] || { echo "evaluate.sh: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --weights) weights=$2 ;;
        --corpus) corpus=$2 ;;
        *) passed+=("$1" "$2") ;;
      esac
      shift 2 ;;
    --no-engine) engine=no; shift ;;
    *) echo "usage: scripts/evaluate.sh [--weights W | --no-engine] [--corpus DIR] [--items N] [--seconds S]" >&2
       exit 2 ;;
  esac
done

scripts/setup.sh
scripts/build.sh
rnnoise=build/rnnoise-wasm
scripts/setup-rnnoise.sh "$rnnoise" || echo "evaluate.sh: RNNoise could not be installed; the table goes without it" >&2
[ -f "$corpus/manifest.tsv" ] || scripts/make-corpus.sh "$corpus"

if [ "$engine" = no ]; then
  passed+=(--no-engine)
else
  weights=${weights:-models/default.safetensors}
  passed+=(--engine build/quietlark_engine --weights "$weights")
fi

work=build/evaluation
mkdir -p "$work"
build/quietlark_evaluate --corpus "$corpus" --work-dir "$work" --output "$work/table.md" \
  --node "$(command -v node || echo /usr/bin/node)" --rnnoise "$rnnoise" "${passed[@]}"
