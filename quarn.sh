#!/usr/bin/env bash
# Sets up this machine, builds what starting Quarn needs (the program with its page; the tests
# are left to scripts/test) and starts it: without arguments the window where there is a
# display, otherwise browser mode with the address to open printed. Arguments are passed on
# to the program and mean browser mode (`./quarn.sh --port 0`), unless they name a mode
# themselves (`--serve …`, `invoke …`). The page is built again only when web/ changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
scripts/setup
scripts/build quarn
quarn=${QUARN_BUILD_DIR:-build}/quarn
if (($#)); then
  case $1 in
    --serve | invoke) exec "$quarn" "$@" ;;
    *) exec "$quarn" --serve "$@" ;;
  esac
fi
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  status=0
  "$quarn" || status=$?
  # 3: the window could not reach the display; anything else is the window's own ending.
  [[ $status == 3 ]] || exit "$status"
  echo "quarn.sh: 无法打开窗口，改用浏览器模式" >&2
fi
exec "$quarn" --serve
