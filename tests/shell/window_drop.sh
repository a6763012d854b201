#!/usr/bin/env bash
# Files dragged onto the real window under Xvfb reach the page as "drag-enter", "drag-drop"
# and "drag-leave" events, with their paths in order, and nothing else.
#   window_drop.sh QUARN_BINARY DRAG_SOURCE_BINARY      (run inside xvfb-run)
set -u
quarn=$1
source_bin=$2
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache QUARN_IPC_TRACE=1
export GSETTINGS_BACKEND=memory
mkdir -p "$HOME"
err=$work/err

wait_for() {  # pattern, seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q -- "$1" "$err" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: no '$1' within $2 s"; cat "$err"; exit 1
}

"$quarn" >"$work/out" 2>"$err" &
pids+=($!)
wait_for "ipc: list_instances -> " 600
"$source_bin" "file:///tmp/a%20b.jar" "file:///tmp/%E4%B8%96%E7%95%8C.zip" "file:///tmp/bad%FFname.mrpack" \
  2>/dev/null &
pids+=($!)
xdotool search --sync --onlyvisible --name '^drag-source$' >/dev/null

drag() {  # x positions of the pointer after pressing on the drag source
  xdotool mousemove 1100 850 mousedown 1
  for x in "$@"; do xdotool mousemove "$x" 400; sleep 0.1; done
  sleep 0.3
  xdotool mouseup 1
}
# Onto the window and let go; then onto it and out again past its right edge.
drag 1080 1050 1000 900 800 700 600 500
wait_for "event: drag-drop" 600
drag 1080 1050 1000 900 800 700 900 1200 1260 1270
wait_for "event: drag-leave" 600

paths='["/tmp/a b.jar","/tmp/世界.zip","/tmp/bad'$'\xef\xbf\xbd''name.mrpack"]'
want=$(printf '%s\n' "event: drag-enter $paths" "event: drag-drop $paths" "event: drag-enter $paths" \
  "event: drag-leave null")
got=$(grep '^event: ' "$err")
if [[ $got != "$want" ]]; then
  printf 'FAIL: events\n--- got\n%s\n--- want\n%s\n' "$got" "$want"
  exit 1
fi
echo "window drop test passed"
