#!/usr/bin/env bash
# Configures and builds every deliverable into build/ (or $BX_BUILD):
# build/libbx_napi.node with the keychain helper beside it, the C++ tests and
# the benchmarks. The helper trusts no signing key unless the build folder is
# configured with the maker's (-DBX_SIGNING_PUBLIC_KEY=...).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BX_BUILD:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir"
