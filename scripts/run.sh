#!/usr/bin/env bash
# The main job: builds the module and runs the small JavaScript host that
# loads it on a local database and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BX_MODULE="$PWD/build/libbx_napi.node" node host/main.mjs "$@"
