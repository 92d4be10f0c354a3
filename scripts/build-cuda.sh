#!/usr/bin/env bash
# Builds the trainer against the array library's CUDA build into build-cuda/
# (build-cuda/quietlark_train, which trains with --device cuda where the
# machine has a GPU). The library comes from the pinned wheel that
# scripts/setup-cuda-torch.sh installs; everything in this tree links it, so
# only the trainer and what it needs are built here, in the C++ standard that
# library asks for. Needs the CUDA toolkit (nvcc) the wheel was built with,
# 13.0. Extra arguments go to the build (for example: --target quietlark_train).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v nvcc >/dev/null || { echo "build-cuda.sh: no nvcc on PATH: the CUDA toolkit is needed" >&2; exit 1; }
torch_dir=$(scripts/setup-cuda-torch.sh | tail -n 1)
# The wheel's folder first among the prefixes: its CMake files look for its
# own libraries (c10, Caffe2's files) after the system's folders, where
# Debian's CPU build lies. No CUDA source of ours is compiled: the standard
# given nvcc (which knows 17, not 20) and the architectures only spare the
# library's CMake files a failed probe for a GPU.
prefix=$(cd "$torch_dir/../../.." && pwd)
# The CUDA libraries the wheel's own load (NCCL, cuDNN, the runtime) lie in
# the nvidia packages beside it; the library finds them through its own
# search path when it runs, the linker only where it is told (before an
# older copy elsewhere on the system).
cuda_libs=$(printf '%s:' "$prefix"/../nvidia/*/lib)
cmake -S . -B build-cuda -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_STANDARD=20 -DTorch_DIR="$torch_dir" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CUDA_STANDARD=17 -DTORCH_CUDA_ARCH_LIST="7.5;8.0;8.6;8.9;9.0" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,${cuda_libs%:}" -DQUIETLARK_BUILD_TESTS=OFF -DQUIETLARK_BUILD_BENCH=OFF
jobs=${QUIETLARK_BUILD_JOBS:-$(nproc)}
cmake --build build-cuda -j"$jobs" --target quietlark_train "$@"
