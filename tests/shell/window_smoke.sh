#!/usr/bin/env bash
# The real window under Xvfb: it opens at its size, its page reaches the backend, closing it
# ends the program, and the page's local storage is still there on the next start.
#   window_smoke.sh QUARN_BINARY      (run inside xvfb-run)
set -u
source "$(dirname "$0")/find_window.sh"
quarn=$1
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache QUARN_IPC_TRACE=1
export GSETTINGS_BACKEND=memory
mkdir -p "$HOME"
say() { echo "$*"; }
bad() { echo "FAIL: $*"; fail=1; }

# Waits up to $2 seconds for the pattern $1 in the file $3.
wait_for() {
  local pattern=$1 limit=$2 file=$3 i
  for ((i = 0; i < limit * 10; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The home page shows the listed instance: its hero block draws the grass block where the page
# without instances has only its empty box. Three points of the block's grass band are sampled
# (on the screen: the web view draws outside the window's own picture); the first-run dialog's
# mask may darken them, but green stays green.
check_instance_shown() {  # window id
  local shot=$work/screen.png x0 y0 y rgb r g b seen green try
  read -r x0 y0 < <(xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  for ((try = 0; try < 600; try++)); do  # the listing's answer, then a paint
    sleep 1
    xwd -root -silent | /usr/bin/convert xwd:- "$shot" || continue
    green=0 seen=
    for y in 134 140 146; do
      rgb=$(/usr/bin/convert "$shot" -crop "1x1+$((x0 + 329))+$((y0 + y))" -depth 8 \
            -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
      read -r r g b <<<"$rgb"
      seen+=" ($rgb)"
      (( g > r + 30 && g > b + 50 )) && green=$((green + 1))
    done
    (( green >= 2 )) && return
  done
  bad "the home page does not show the installed instance (no grass block in its hero; saw$seen at ${x0:-?},${y0:-?})"
}

# Waits up to $2 seconds until the window's browser profile has written the page's settings
# with the text $1 to disk.
wait_stored() {
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    python3 "$(dirname "$0")/stored_item.py" "$XDG_DATA_HOME/com.quarn.launcher/webview" quarn.settings "$1" && return 0
    sleep 0.2
  done
  return 1
}

# Starts the window, waits for the page's first calls, then closes it like a user would once
# the settings hold the text expected (when one is given).
run_once() {  # run number, the start-up call expected[, text the stored settings hold]
  local n=$1 first=$2 stored=${3:-} err=$work/err.$1 pid status
  "$quarn" >"$work/out.$n" 2>"$err" &
  pid=$!
  if ! wait_for "ipc: $first -> ok" 600 "$err"; then
    bad "run $n: the page did not call $first"; cat "$err"
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  wait_for "ipc: list_instances -> " 600 "$err" || bad "run $n: the page did not list the instances"
  if [[ $n == 1 ]]; then
    local win geometry
    win=$(find_window '^Quarn$')
    if [[ -z $win ]]; then
      bad "no window titled Quarn"
    else
      geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
      [[ $geometry == 1240x800 ]] || bad "window geometry is $geometry, want 1240x800"
    fi
    if [[ -n $win ]]; then
      check_instance_shown "$win"
    fi
    if [[ -n ${QUARN_SMOKE_SHOT:-} ]]; then
      xwd -root -silent | /usr/bin/convert xwd:- "$QUARN_SMOKE_SHOT" || true
    fi
  fi
  if [[ -n $stored ]]; then
    wait_stored "$stored" 600 || bad "run $n: the page's settings with $stored never reached the disk"
  fi
  kill -TERM "$pid"
  for ((i = 0; i < 6000; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    bad "run $n: the program did not end when its window closed"; kill -KILL "$pid"
  fi
  wait "$pid"; status=$?
  [[ $status == 0 ]] || bad "run $n: exit status $status after closing"
}

# Without a display the window cannot open: a clear message and status 3 (quarn.sh then
# falls back to browser mode).
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$quarn" 2>&1); status=$?
[[ $status == 3 ]] || bad "without a display: status $status, want 3"
[[ $out == *"quarn --serve"* ]] || bad "without a display: message '$out'"

# The program is one file: a copy elsewhere, alone in its folder, opens the window too.
mkdir -p "$work/alone"
cp "$quarn" "$work/alone/quarn"
quarn=$work/alone/quarn

# First start: nothing stored, so the page asks for the proposed root, in which one instance
# is installed already.
proposed=$("$quarn" invoke default_root '{}' | python3 -c 'import json,sys; print(json.load(sys.stdin))')
mkdir -p "$proposed/versions/1.20.1"
echo '{"id": "1.20.1", "type": "release", "mainClass": "x", "libraries": []}' >"$proposed/versions/1.20.1/1.20.1.json"
run_once 1 default_root "$proposed"
for d in "$XDG_DATA_HOME/com.quarn.launcher" "$XDG_DATA_HOME/com.quarn.launcher/webview" \
         "$XDG_CACHE_HOME/com.quarn.launcher/webview"; do
  [[ $(stat -c %a "$d" 2>/dev/null) == 700 ]] || bad "profile folder $d is not private"
done
# Second start: the root stored in local storage is there, so the page only checks for a
# game folder next to the program.
run_once 2 check_portable_root
grep -q "ipc: default_root" "$work/err.2" && bad "run 2: the stored root was lost (default_root asked again)"

[[ $fail == 0 ]] && say "window smoke test passed"
exit $fail
