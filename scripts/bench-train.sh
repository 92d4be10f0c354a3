#!/usr/bin/env bash
# Training throughput: for each configuration (C1 = Cd = Cu, D) and thread
# count, a few training steps on the corpus; prints the median step's seconds
# of audio per second, GFLOP/s, and the peak resident memory.
#   QUIETLARK_DATA          corpus directory (default data/corpus)
#   QUIETLARK_BENCH_THREADS thread counts (default: all cores, then 2)
#   QUIETLARK_BENCH_CONFIGS "C,D ..." (default "16,32 32,64")
#   QUIETLARK_BENCH_STEPS   steps per run (default 6; the first two are not counted)
# Extra arguments go to the trainer (e.g. --active-blocks 30 --batch 2).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${QUIETLARK_DATA:-data/corpus}
[ -f "$corpus/manifest.tsv" ] || { echo "no corpus at $corpus: run scripts/make-corpus.sh" >&2; exit 1; }
[ -x build/quietlark_train ] || { scripts/setup.sh; scripts/build.sh; }
threads_list=${QUIETLARK_BENCH_THREADS:-"$(nproc) 2"}
configs=${QUIETLARK_BENCH_CONFIGS:-"16,32 32,64"}
steps=${QUIETLARK_BENCH_STEPS:-6}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export OPENBLAS_NUM_THREADS=1

printf "%-8s %-8s %-14s %-10s %-10s\n" "C,D" threads "audio s / s" "GFLOP/s" "peak MiB"
for config in $configs; do
  c=${config%,*} d=${config#*,}
  for threads in $threads_list; do
    run="$scratch/$c-$d-$threads"
    build/quietlark_train --corpus "$corpus" --run "$run" --c1 "$c" --cd "$c" --cu "$c" --d "$d" \
      --active-blocks 4 --batch 4 --crop-seconds 1 --steps "$steps" --validate-every 0 \
      --threads "$threads" "$@" 2>/dev/null
    python3 - "$run/log.jsonl" "$config" "$threads" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if '"loss"' in line][2:]
median = lambda key: statistics.median(r[key] for r in rows)
print(f"{sys.argv[2]:<8} {sys.argv[3]:<8} {median('audio_per_second'):<14.3f} {median('gflops'):<10.1f} "
      f"{max(r['peak_mib'] for r in rows):<10.0f}")
PY
  done
done
