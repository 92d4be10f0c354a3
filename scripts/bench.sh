#!/usr/bin/env bash
# Builds everything (scripts/build.sh, after scripts/setup.sh) and prints the
# performance figures of the network and of the engine's main job:
#   - the processor, its vector extensions, the path the fused kernels take
#     and the engine's default compute threads;
#   - for all cores and for 2 threads: one 60000-sample chunk through the
#     reference network with generated weights (the whole forward pass and
#     each kind of layer, GFLOP/s); the fused kernels against their
#     plain-operation compositions; `process` on generated 15 s and 60 s clips
#     with the reference network (real-time factor, peak resident memory);
#   - the shipped model (models/default.safetensors), `process` on 60 s:
#     real-time factor and seconds per chunk, alone, beside one busy program
#     and beside one on every other processor (N/2), with the engine's default
#     thread count, with 2 threads, and alone with half the processors (the
#     reference for the first target below); then the figures side by side;
#   - once, the start-up of the quick commands: `probe` beside ffprobe, `mix`
#     of 10 s, `process` to its first event and through its load stage;
#   - memory against the input's length: peak resident memory of `process`
#     on 1, 10 and 60 min of input with a tiny generated network, and of `mix`
#     on the work files each leaves; with the shipped model, `process` on 1
#     and 10 min. The network's time per chunk barely depends on its size, so
#     the hour takes about as long as an hour with the shipped model (over an
#     hour on 2 threads of a busy machine);
#   - once, when the corpus is there (QUIETLARK_DATA, default data/corpus),
#     the cost of a training item with each augmentation and the trainer's
#     defaults, on one thread.
# The busy programs are shell loops, each in a session of its own as another
# program on the desktop would be: the scheduler shares a processor between
# sessions before it shares it between the threads of one.
# Say what else ran on the machine beside the figures: they are only as quiet
# as it was.
# Options: --ops adds the micro-benchmarks of single operations (layouts and
# product entry points); --shipped prints only the machine and the shipped
# model's figures; --memory only the machine and the memory figures;
# --chunk-rate only whether the shipped model's output swings at the rate its
# chunks meet (steady noises alone and under a voice at 0, 5 and 10 dB; with
# the corpus, a recorded pump too). QUIETLARK_BENCH_THREADS overrides the thread counts of the
# network benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

processors=$(nproc)
threads_list=${QUIETLARK_BENCH_THREADS:-"$processors 2"}
weights=build/bench-reference.safetensors
[ -f "$weights" ] || build/quietlark_make_weights --reference --seed 1 --output "$weights"

build/quietlark_bench_machine

memory() {
  local tiny=build/bench-tiny.safetensors
  # The tests' small network: the engine's 30 blocks with a handful of channels.
  [ -f "$tiny" ] || build/quietlark_make_weights --seed 1 --c1 8 --cd 6 --cu 4 --co 2 --d 24 --k 4 --r 3 \
    --output "$tiny"
  echo "=== peak resident memory against the input's length (2 threads)"
  build/quietlark_bench_process --engine build/quietlark_engine --weights "$tiny" \
    --threads 2 --seconds 60,600,3600 --mix
  if [ -f models/default.safetensors ]; then
    echo "--- shipped model"
    build/quietlark_bench_process --engine build/quietlark_engine --weights models/default.safetensors \
      --threads 2 --seconds 60,600
  fi
  echo "targets: process on 60 min <= 1.1 x process on 1 min; shipped model <= 600 MiB; mix on 60 min <= 200 MiB"
}
if [ "${1:-}" = "--chunk-rate" ]; then
  pump=${QUIETLARK_DATA:-data/corpus}/noise/ufoai-ambience/ufoai-sound_minepump/000.flac
  build/quietlark_bench_chunk_rate --engine build/quietlark_engine --weights models/default.safetensors \
    --work-dir build/chunk-rate $([ -f "$pump" ] && echo --noise-file "$pump")
  exit 0
fi
if [ "${1:-}" = "--memory" ]; then
  memory
  exit 0
fi
[ "${1:-}" = "--shipped" ] && threads_list=""
if [ -n "$threads_list" ]; then
  build/quietlark_bench_startup --engine build/quietlark_engine --weights "$weights"
  corpus=${QUIETLARK_DATA:-data/corpus}
  if [ -f "$corpus/manifest.tsv" ]; then
    build/quietlark_bench_sampler --corpus "$corpus"
  fi
fi

for threads in $threads_list; do
  echo "=== $threads threads"
  build/quietlark_bench_forward --threads "$threads"
  build/quietlark_bench_kernels --threads "$threads"
  build/quietlark_bench_process --engine build/quietlark_engine --weights "$weights" \
    --threads "$threads" --seconds 15,60
  if [ "${1:-}" = "--ops" ]; then
    build/quietlark_bench_ops --threads "$threads"
  fi
done

if [ "${1:-}" != "--shipped" ]; then
  memory
fi

[ -f models/default.safetensors ] || exit 0

busy_pids=()
start_busy() {
  local i
  for ((i = 0; i < $1; i++)); do
    setsid bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}
stop_busy() {
  [ ${#busy_pids[@]} -eq 0 ] && return
  kill "${busy_pids[@]}" 2>/dev/null || true
  wait "${busy_pids[@]}" 2>/dev/null || true
  busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM  # through the EXIT trap: no busy loop outlives the script

half=$(( processors / 2 > 0 ? processors / 2 : 1 ))
summary=$(mktemp)
shipped() {  # THREADS BUSY LABEL
  echo "--- shipped model, $3"
  start_busy "$2"
  build/quietlark_bench_process --engine build/quietlark_engine --weights models/default.safetensors \
    --threads "$1" --seconds 60 --label "$3" | tee -a "$summary"
  stop_busy
}
echo "=== shipped model (models/default.safetensors), process on 60 s"
for threads in default 2; do
  shipped "$threads" 0 "$threads threads, alone"
  shipped "$threads" 1 "$threads threads, beside 1 busy program"
  shipped "$threads" "$half" "$threads threads, beside $half busy programs"
done
shipped "$half" 0 "$half threads (half the processors), alone"

echo "=== shipped model, 60 s, side by side"
sed -n 's/^summary: //p' "$summary"
rm -f "$summary"
echo "targets: beside 1 busy program the default no slower than $half threads alone;" \
     "default alone real-time factor <= 0.15; 2 threads <= 0.8"
