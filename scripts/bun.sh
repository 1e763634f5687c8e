#!/usr/bin/env bash
# Runs Bun from the npm package `bun`. Its install step moves the platform
# binary into node_modules/bun/bin; when that step did not run, the binary is
# still in the platform package.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in node_modules/bun/bin/bun.exe node_modules/@oven/bun-linux-x64/bin/bun \
         node_modules/@oven/bun-linux-x64-baseline/bin/bun; do
  if [ -x "$b" ] && [ "$(head -c 4 "$b" | od -An -c | tr -d " ")" = "177ELF" ]; then
    exec "$b" "$@"
  fi
done
echo "bun.sh: no runnable Bun binary under node_modules (run npm ci)" >&2
exit 1
