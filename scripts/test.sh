#!/usr/bin/env bash
# Checks the layering of the areas, then builds and runs every test: the C++
# tests, the JavaScript end-to-end tests (Node's test runner, and a smoke test
# under Bun), the C++ tests again under AddressSanitizer and UBSan, bounded
# fuzzing runs, and the benchmarks in quick mode. The tests run inside a
# private session bus with its own keyring (scripts/with-secret-service.sh),
# which the keychain tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

step() { printf '\n### %s (at %ss)\n' "$*" "$SECONDS"; }

step "layering: each area includes only the areas its line in core/CMakeLists.txt declares"
python3 scripts/check_layers.py

step "build"
scripts/build.sh

step "C++ tests"
scripts/with-secret-service.sh ctest --test-dir build --output-on-failure -j "$jobs"

step "JavaScript tests (node)"
BX_MODULE="$PWD/build/libbx_napi.node" scripts/with-secret-service.sh node --test core/tests/e2e/

step "JavaScript smoke test (bun)"
BX_MODULE="$PWD/build/libbx_napi.node" scripts/bun.sh core/tests/e2e/smoke.mjs

step "C++ tests under AddressSanitizer and UBSan (clang), and fuzzing the request reader and the older data files' readers"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBX_SANITIZE=ON -DBX_FUZZ=ON >/dev/null
cmake --build build-san
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  scripts/with-secret-service.sh ctest --test-dir build-san --output-on-failure -j "$jobs"
corpus=$(mktemp -d)
legacy_corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$legacy_corpus"' EXIT
build-san/fuzz/fuzz_request -runs="${BX_FUZZ_RUNS:-300000}" -max_len=1024 -seed=1 "$corpus" fuzz/corpus
# The older files' fixtures are the seeds: each alone, and three of them
# together, NUL-separated as the target reads them. Each run writes whole
# stores, so it gets fewer runs.
legacy=core/tests/data/legacy
{ cat $legacy/todo_v4.json; printf '\0'; cat $legacy/tasks.json; printf '\0'; cat $legacy/sync_synced.json; } \
  >"$legacy_corpus/together"
build-san/fuzz/fuzz_legacy -runs="${BX_FUZZ_RUNS:-50000}" -max_len=4096 -seed=1 "$legacy_corpus" "$legacy"

step "benchmarks (quick mode)"
for b in build/bench/bench_*; do
  [ -x "$b" ] && [ "${b%.node}" = "$b" ] || continue
  echo "-- $(basename "$b")"
  BX_BENCH_QUICK=1 "$b"
done
BX_BENCH_QUICK=1 node bench/napi/roundtrip.mjs build/libbx_napi.node build/bench/bench_const_addon.node
echo "all tests passed in ${SECONDS}s"
