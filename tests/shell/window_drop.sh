#!/usr/bin/env bash
# Files dragged onto the real window under Xvfb reach the page as "drag-enter", "drag-drop"
# and "drag-leave" events, with their paths in order, and nothing else.
#   window_drop.sh QUARN_BINARY DRAG_SOURCE_BINARY      (run inside xvfb-run)
set -u
source "$(dirname "$0")/find_window.sh"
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
find_window '^drag-source$' >/dev/null || { echo "FAIL: no drag source window"; exit 1; }

# Waits until the page has had the event $1 at least $2 times.
wait_events() {  # event, count
  local i
  for ((i = 0; i < 6000; i++)); do
    (( $(grep -c -- "^event: $1 " "$err" 2>/dev/null) >= $2 )) && return 0
    sleep 0.1
  done
  echo "FAIL: no $2 '$1' events within 600 s"; cat "$err"; exit 1
}

# The pointer goes to each x position in turn (on the window's height) with the button held
# down; the drag source starts the drag on the first moves. A loaded source may see only the
# last of several quick moves, so each step that matters waits for the page's event.
press() { xdotool mousemove 1100 850 mousedown 1; }
move() { for x in "$@"; do xdotool mousemove "$x" 400; sleep 0.1; done; }

# Onto the window and let go there.
press
move 1080 1050 1000 900 800 700 600 500
wait_events drag-enter 1
xdotool mouseup 1
wait_events drag-drop 1
# Onto the window, then out again past its right edge.
press
move 1080 1050 1000 900 800 700
wait_events drag-enter 2
move 900 1200 1260 1270
wait_events drag-leave 1
xdotool mouseup 1

paths='["/tmp/a b.jar","/tmp/世界.zip","/tmp/bad'$'\xef\xbf\xbd''name.mrpack"]'
want=$(printf '%s\n' "event: drag-enter $paths" "event: drag-drop $paths" "event: drag-enter $paths" \
  "event: drag-leave null")
got=$(grep '^event: ' "$err")
if [[ $got != "$want" ]]; then
  printf 'FAIL: events\n--- got\n%s\n--- want\n%s\n' "$got" "$want"
  exit 1
fi
echo "window drop test passed"
