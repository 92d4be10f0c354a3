#!/usr/bin/env bash
# Builds everything (scripts/build.sh, after scripts/setup.sh) and prints the
# performance figures of the network and of the engine's main job, for all
# cores and for 2 threads:
#   - one 60000-sample chunk through the reference network with generated
#     weights: the whole forward pass and each kind of layer, GFLOP/s;
#   - the fused kernels against their plain-operation compositions, side by
#     side;
#   - `process` on generated 15 s and 60 s clips: real-time factor and peak
#     resident memory, with the reference network and with the shipped model
#     (models/default.safetensors): seconds per chunk and real-time factor;
#   - once, the start-up of the quick commands: `probe` beside ffprobe, `mix`
#     of 10 s, `process` to its first event and through its load stage;
#   - once, when the corpus is there (QUIETLARK_DATA, default data/corpus),
#     the cost of a training item with each augmentation and the trainer's
#     defaults, on one thread.
# Options: --ops adds the micro-benchmarks of single operations (layouts and
# product entry points). QUIETLARK_BENCH_THREADS overrides the thread counts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

threads_list=${QUIETLARK_BENCH_THREADS:-"$(nproc) 2"}
weights=build/bench-reference.safetensors
[ -f "$weights" ] || build/quietlark_make_weights --reference --seed 1 --output "$weights"

build/quietlark_bench_startup --engine build/quietlark_engine --weights "$weights"
corpus=${QUIETLARK_DATA:-data/corpus}
if [ -f "$corpus/manifest.tsv" ]; then
  build/quietlark_bench_sampler --corpus "$corpus"
fi

for threads in $threads_list; do
  echo "=== $threads threads"
  build/quietlark_bench_forward --threads "$threads"
  build/quietlark_bench_kernels --threads "$threads"
  build/quietlark_bench_process --engine build/quietlark_engine --weights "$weights" \
    --threads "$threads" --seconds 15,60
  if [ -f models/default.safetensors ]; then
    echo "--- shipped model (models/default.safetensors)"
    build/quietlark_bench_process --engine build/quietlark_engine --weights models/default.safetensors \
      --threads "$threads" --seconds 15,60
  fi
  if [ "${1:-}" = "--ops" ]; then
    build/quietlark_bench_ops --threads "$threads"
  fi
done
