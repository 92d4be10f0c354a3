#!/usr/bin/env bash
# The trainer's GPU build (scripts/build-cuda.sh), built and run: a few steps
# on the CPU with the wheel's array library, by the engine's kernels and by
# their compositions; on a machine with a GPU, a few steps there in float32
# and with --mixed-precision (its blocks kept, then computed again); on one
# without, the refusal of --device cuda with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-cuda.sh
scripts/make-bench-corpus.sh build/bench-corpus
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
steps() {  # run name, trainer options
  local run="$scratch/$1"
  shift
  build-cuda/quietlark_train --corpus build/bench-corpus --run "$run" --steps 2 --batch 2 --crop-seconds 0.5 \
    --c1 4 --cd 4 --cu 4 --d 4 --active-blocks 1 --validate-every 0 "$@" > /dev/null 2> "$run.log" ||
    { cat "$run.log" >&2; exit 1; }
  [ -f "$run/checkpoint/weights.safetensors" ] || { echo "test-cuda-build.sh: $* wrote no checkpoint" >&2; exit 1; }
  echo "test-cuda-build.sh: two steps with $* done"
}
steps cpu-kernels --device cpu
steps cpu-compositions --device cpu --fused-ops compositions
if refusal=$(build-cuda/quietlark_train --corpus build/bench-corpus --run "$scratch/probe" --device cuda \
               --steps 0 2>&1 > /dev/null); then
  steps cuda --device cuda
  steps cuda-bf16 --device cuda --mixed-precision
  steps cuda-bf16-recomputed --device cuda --mixed-precision --recompute-blocks
else
  case "$refusal" in
    *"--device cuda: no GPU found"*) echo "test-cuda-build.sh: no GPU here, and --device cuda says so" ;;
    *) echo "test-cuda-build.sh: --device cuda failed otherwise: $refusal" >&2; exit 1 ;;
  esac
fi
