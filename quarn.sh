#!/usr/bin/env bash
# Sets up this machine, builds Quarn and starts it: the window where there is a display,
# otherwise browser mode with the address to open printed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
scripts/setup
scripts/build
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  status=0
  build/quarn "$@" || status=$?
  # 3: the window could not reach the display; anything else is the window's own ending.
  [[ $status == 3 ]] || exit "$status"
  echo "quarn.sh: 无法打开窗口，改用浏览器模式" >&2
fi
exec build/quarn --serve "$@"
