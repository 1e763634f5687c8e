#!/usr/bin/env bash
# The main job: builds the module and the keychain helper beside it (no test
# program, so no helper that trusts the tests' key) and runs the small
# JavaScript host that loads the module on a local database and shows it
# working.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh bx_napi bx-keychain bx-codesign
BX_MODULE="$PWD/build/libbx_napi.node" node host/main.mjs "$@"
