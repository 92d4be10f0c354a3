#!/usr/bin/env bash
# Fresh machine to fuzzing figures: installs clang, builds the libFuzzer
# targets of fuzz/ with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/, and runs each target in turn for the given seconds (default 60)
# on a working copy of its seed corpus. Prints the executions and findings of
# each target; a finding is kept in build-fuzz/findings/<target>/ and makes
# the script exit with status 1.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
scripts/setup-fuzz.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUIETLARK_BUILD_FUZZ=ON -DQUIETLARK_BUILD_TESTS=OFF -DQUIETLARK_BUILD_BENCH=OFF
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi
# Only the fuzzers: the engine's loadable core is a shared module, which
# cannot link against the sanitizers' runtime that executables carry.
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/quietlark_fuzz_}"

# The network library's pools are not what is under test: one thread each.
export OMP_NUM_THREADS=1
found=0
printf '%-20s %14s %10s\n' target executions findings
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  log=build-fuzz/logs/$target.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/")
  [ -f fuzz/dictionaries/"$target".dict ] && options+=(-dict=fuzz/dictionaries/"$target".dict)
  build-fuzz/fuzz/"$target" "${options[@]}" "$corpus" >"$log" 2>&1 || true
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  count=$(find "$findings" -type f | wc -l)
  printf '%-20s %14s %10s\n' "$target" "${runs:-?}" "$count"
  [ "$count" -eq 0 ] && [ -n "$runs" ] || found=1
done
exit "$found"
