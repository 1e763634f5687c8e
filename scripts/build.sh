#!/usr/bin/env bash
# Configures and builds every deliverable into build/ (or $BX_BUILD):
# build/libbx_napi.node, the C++ tests and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BX_BUILD:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir"
