#!/usr/bin/env bash
# reach-test.sh COMPILER TARGET INCLUDE_DIRS (sees|blind HEADER)...
# Preprocesses `#include "HEADER"` with the include folders TARGET compiles
# with: a header of a library it links must be found, one of a library it
# does not link must not (the compile fails on that very header).
set -u
compiler=$1 target=$2 dirs=$3
shift 3
flags=()
IFS=';' read -r -a folders <<< "$dirs"
for folder in "${folders[@]}"; do [ -n "$folder" ] && flags+=("-I$folder"); done
status=0
while [ $# -ge 2 ]; do
  expect=$1 header=$2
  shift 2
  output=$(printf '#include "%s"\n' "$header" | "$compiler" -std=c++17 -E -x c++ "${flags[@]}" - 2>&1 >/dev/null)
  found=$?
  case $expect in
    sees)
      if [ $found -ne 0 ]; then echo "$target should see $header: $output"; status=1; fi ;;
    blind)
      if [ $found -eq 0 ]; then echo "$target sees $header, of a library it does not link"; status=1
      elif ! grep -q "$header: No such file" <<< "$output"; then echo "$target fails on $header otherwise: $output"; status=1; fi ;;
  esac
done
exit $status
