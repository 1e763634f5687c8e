#!/usr/bin/env bash
# Runs a command inside a private session bus whose keyring daemon serves the
# Secret Service, with HOME in a temporary folder, so that keychain tests never
# touch the user's keyring. Sets BX_SECRET_SERVICE=1: tests that need the
# service require it then and are skipped without it.
set -euo pipefail
if [ -z "${BX_SECRET_SERVICE_BUS:-}" ]; then
  BX_SECRET_SERVICE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The password unlocks (and on first use creates) the login keyring.
printf 'bx-test\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
export BX_SECRET_SERVICE=1
"$@"
