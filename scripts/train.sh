#!/usr/bin/env bash
# Trains the default model, or resumes its run: builds, makes the corpus when
# it is missing, then runs build/quietlark_train with the configuration of
# models/README.md. Extra arguments go to the trainer (they override).
#   QUIETLARK_DATA  corpus directory (default data/corpus)
#   QUIETLARK_RUN   run directory: checkpoint and log (default data/runs/default)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
corpus=${QUIETLARK_DATA:-data/corpus}
run=${QUIETLARK_RUN:-data/runs/default}
[ -f "$corpus/manifest.tsv" ] || scripts/make-corpus.sh "$corpus"
mkdir -p "$run"
# Products run on the compute pool; a second BLAS pool would only contend with it.
export OPENBLAS_NUM_THREADS=1
init=()
# A new run on a machine that has the shipped model goes on from it.
if [ ! -d "$run/checkpoint" ] && [ -f models/default.safetensors ]; then init=(--init models/default.safetensors); fi
exec build/quietlark_train --corpus "$corpus" --run "$run" --resume "${init[@]}" \
  --c1 16 --cd 16 --cu 16 --d 32 --active-blocks 4 \
  --batch 4 --crop-seconds 1 --lr 8e-4 --final-lr 5e-5 --warmup 200 --steps 3000 \
  --loss-si-sdr 0.1 --checkpoint-minutes 10 --validate-every 250 --validation-items 24 "$@"
