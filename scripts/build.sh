#!/usr/bin/env bash
# Configures and builds into build/ (the engine ends up at build/quietlark_engine).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
