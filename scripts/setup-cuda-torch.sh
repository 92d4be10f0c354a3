#!/usr/bin/env bash
# Makes the Python environment whose array library the trainer's GPU build
# (scripts/build-cuda.sh) links: the pinned, hashed set in
# train/requirements-cuda.txt, the library's CUDA 13.0 build with the CUDA
# runtime libraries it loads. Into DIR (default build/cuda-torch-venv, which
# git ignores); a set already installed is not fetched again. Prints the
# folder of the library's CMake files.
#   scripts/setup-cuda-torch.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/cuda-torch-venv}
lock=train/requirements-cuda.txt
stamp="$dir/.installed-cuda-torch"
[ -x "$dir/bin/python" ] || /usr/bin/python3 -m venv "$dir"
if ! cmp -s "$lock" "$stamp"; then
  "$dir/bin/pip" install --quiet --no-cache-dir --require-hashes --no-deps -r "$lock"
  cp "$lock" "$stamp"
fi
"$dir/bin/python" -W ignore -c 'import os, torch; print(os.path.join(os.path.dirname(torch.__file__), "share", "cmake", "Torch"))'
