#!/usr/bin/env bash
# Sets up this machine, builds Quarn and starts it: the window where there is a display,
# otherwise browser mode with the address to open printed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
scripts/setup
scripts/build
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  exec build/quarn "$@"
else
  exec build/quarn --serve "$@"
fi
