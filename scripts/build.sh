#!/usr/bin/env bash
# Configures and builds into build/ (or $BX_BUILD). Without arguments, every
# target: build/libbx_napi.node with the keychain helper beside it, the C++
# tests (with the tests' own helper, build/testing/, which trusts the tests'
# key), and the benchmarks; with arguments, only the targets named. The
# helper beside the module trusts no signing key unless the build folder is
# configured with the maker's (-DBX_SIGNING_PUBLIC_KEY=...).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BX_BUILD:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$dir" --target "$@"
else
  cmake --build "$dir"
fi
