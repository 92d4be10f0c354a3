#!/usr/bin/env bash
# Training throughput on each device there is: for each configuration
# (C1 = Cd = Cu, D), a few training steps of B crops of S seconds; prints the
# median step's seconds of audio trained per second (and over the whole run,
# start-up and waits for the loader included), GFLOP/s and the peak resident
# memory. The CPU always, with build/quietlark_train, at each thread count;
# the GPU with build-cuda/quietlark_train (scripts/build-cuda.sh) when the
# machine has one, in float32 and with --mixed-precision. Each device also
# with --recompute-blocks (its blocks' arrays computed again in the backward
# pass): the memory a step takes against its time.
#   QUIETLARK_DATA          corpus directory (default data/corpus when there is
#                           one, else the tiny one scripts/make-bench-corpus.sh
#                           makes in build/bench-corpus)
#   QUIETLARK_BENCH_BATCH   crops per step (default 4)
#   QUIETLARK_BENCH_CROP    seconds per crop (default 1; the memory a step
#                           takes grows with batch × crop, 6 GiB for 4 × 1 s
#                           at 16,32 on the CPU: 32 × 3 s is for a large GPU)
#   QUIETLARK_BENCH_THREADS CPU thread counts (default: all cores, then 2)
#   QUIETLARK_BENCH_CONFIGS "C,D ..." (default "16,32 32,64")
#   QUIETLARK_BENCH_STEPS   steps per run (default 6; the first two are not counted)
# Extra arguments go to the trainer (e.g. --active-blocks 30 --loader-threads 8).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${QUIETLARK_DATA:-data/corpus}
if [ -z "${QUIETLARK_DATA:-}" ] && [ ! -f "$corpus/manifest.tsv" ]; then
  corpus=build/bench-corpus
  scripts/make-bench-corpus.sh "$corpus"
fi
[ -f "$corpus/manifest.tsv" ] || { echo "no corpus at $corpus: run scripts/make-corpus.sh" >&2; exit 1; }
[ -x build/quietlark_train ] || { scripts/setup.sh; scripts/build.sh; }
batch=${QUIETLARK_BENCH_BATCH:-4}
crop=${QUIETLARK_BENCH_CROP:-1}
threads_list=${QUIETLARK_BENCH_THREADS:-"$(nproc) 2"}
configs=${QUIETLARK_BENCH_CONFIGS:-"16,32 32,64"}
steps=${QUIETLARK_BENCH_STEPS:-6}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export OPENBLAS_NUM_THREADS=1

# One run: label, threads, trainer, its options. Prints its row, or why the
# device was left out.
bench() {
  local label=$1 threads=$2 trainer=$3
  shift 3
  local run="$scratch/run-$RANDOM" start=$SECONDS
  if ! "$trainer" --corpus "$corpus" --run "$run" --c1 "$c" --cd "$c" --cu "$c" --d "$d" \
      --active-blocks 4 --batch "$batch" --crop-seconds "$crop" --steps "$steps" --validate-every 0 \
      "$@" 2> "$run.err" > /dev/null; then
    echo "$label: skipped: $(grep -m1 quietlark_train "$run.err" || tail -n 1 "$run.err")"
    return
  fi
  python3 - "$run/log.jsonl" "$label" "$config" "$threads" "$batch" "$crop" "$((SECONDS - start))" <<'PY'
import json, statistics, sys
log, label, config, threads, batch, crop, wall = sys.argv[1:]
rows = [json.loads(line) for line in open(log) if '"loss"' in line]
counted = rows[2:] or rows
median = lambda key: statistics.median(r[key] for r in counted)
overall = len(rows) * int(batch) * float(crop) / max(float(wall), 1)
print(f"{label:<10} {config:<7} {threads:<8} {batch + ' x ' + crop + ' s':<10} {median('audio_per_second'):<12.2f} "
      f"{overall:<9.2f} {median('gflops'):<9.1f} {max(r['peak_mib'] for r in rows):<9.0f}")
PY
}

printf "%-10s %-7s %-8s %-10s %-12s %-9s %-9s %-9s\n" device "C,D" threads batch "audio s / s" overall GFLOP/s "peak MiB"
for config in $configs; do
  c=${config%,*} d=${config#*,}
  for threads in $threads_list; do
    bench cpu "$threads" build/quietlark_train --device cpu --threads "$threads" "$@"
    bench cpu-recomp "$threads" build/quietlark_train --device cpu --threads "$threads" --recompute-blocks "$@"
  done
  if [ -x build-cuda/quietlark_train ]; then
    bench cuda - build-cuda/quietlark_train --device cuda "$@"
    bench cuda-bf16 - build-cuda/quietlark_train --device cuda --mixed-precision "$@"
    bench cuda-recomp - build-cuda/quietlark_train --device cuda --mixed-precision --recompute-blocks "$@"
  else
    echo "cuda: skipped: no build-cuda/quietlark_train (scripts/build-cuda.sh makes it where nvcc is)"
  fi
done
