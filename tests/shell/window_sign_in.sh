#!/usr/bin/env bash
# The Microsoft sign-in in the real window under Xvfb, against the loopback sign-in services:
# the page's button opens the sign-in window ("ms-login": its title, 500 × 650), the services'
# sign-in page sends it to the end address, which the window catches and closes itself, and the
# page gets the account; a sign-in window closed by hand ends the sign-in as closed.
#   window_sign_in.sh QUARN_BINARY FAKE_SERVICES_BINARY CLOSE_WINDOW_BINARY   (inside xvfb-run)
set -u
source "$(dirname "$0")/find_window.sh"
quarn=$1
fakes=$2
close_window=$3
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export QUARN_IPC_TRACE=1
export GSETTINGS_BACKEND=memory
fail=0
bad() { echo "FAIL: $*"; fail=1; }

wait_for() {  # pattern, seconds, file
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q -- "$1" "$3" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The services serve until their standard input closes.
mkfifo "$work/hold"
exec 3<>"$work/hold"
"$fakes" "$work/fakes" <&3 >"$work/fakes.out" &
pids+=($!)
wait_for '^{' 600 "$work/fakes.out" || { echo "FAIL: the fake services did not start"; exit 1; }
read -r endpoints base < <(python3 -c 'import json,sys; d=json.loads(sys.stdin.readline()); print(d["endpoints"], d["base"])' <"$work/fakes.out")
# The same services with a sign-in page that never ends (a page the services do not have).
python3 - "$endpoints" "$base" "$work/stuck.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
m["https://login.live.com"] = sys.argv[2] + "/nowhere"
json.dump(m, open(sys.argv[3], "w"))
PY

title='微软正版账号登录 — 我的世界夸恩'

# The colour at a point of the screen: light, dark, green or other.
screen_at() {  # x, y
  local r g b
  read -r r g b < <(xwd -root -silent | /usr/bin/convert xwd:- -crop "1x1+$1+$2" -depth 8 \
                    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  if (( g > r + 30 && g > b + 50 )); then echo green
  elif (( r > 200 && g > 200 && b > 200 )); then echo light
  elif (( r < 190 && g < 190 && b < 190 )); then echo dark
  else echo other; fi
}

# Runs the command (a click, a key) until the point x, y shows the colour: again when the
# screen has not changed after twenty looks; at most 600 looks (a look takes a moment more on a
# loaded machine, so the patience grows with the load).
until_screen() {  # colour, x, y, complaint, command...
  local want=$1 x=$2 y=$3 complaint=$4 try
  shift 4
  for ((try = 0; try < 600; try++)); do
    [[ $(screen_at "$x" "$y") == "$want" ]] && return 0
    (( try % 20 == 0 )) && "$@"
    sleep 0.2
  done
  bad "$complaint (the point $x,$y is $(screen_at "$x" "$y"), want $want)"
  return 1
}

# Starts the window with the endpoint map $2 and presses the page's Microsoft sign-in button;
# the sign-in window is open when it returns (its id in $sign_in).
start_sign_in() {  # run name, endpoint map
  local err=$work/err.$1 win
  # A profile of its own: the page starts as on a first run.
  HOME=$work/home.$1 XDG_DATA_HOME=$work/home.$1/data XDG_CACHE_HOME=$work/home.$1/cache QUARN_ENDPOINTS=$2 \
    "$quarn" >"$work/out.$1" 2>"$err" &
  pid=$!
  pids+=($pid)
  if ! wait_for "ipc: list_instances -> " 600 "$err"; then
    bad "$1: the page did not start"; cat "$err"; return 1
  fi
  win=$(find_window '^Quarn$')
  xdotool windowactivate --sync "$win" 2>/dev/null
  # The first-run dialog goes; the account chip at the top right opens the account dialog (its
  # mask darkens the side bar); its "微软正版" tab shows the green sign-in button.
  until_screen dark 100 500 "$1: no first-run dialog" true || return 1
  until_screen light 100 500 "$1: the first-run dialog did not close" xdotool key Escape || return 1
  until_screen dark 100 500 "$1: the account dialog did not open" xdotool mousemove 1195 30 click 1 || return 1
  until_screen green 620 378 "$1: no Microsoft sign-in button" xdotool mousemove 716 203 click 1 || return 1
  # The button is pressed again when the page has not called the backend half a minute after a
  # press: a click that comes while the page is still busy with the tab's paint can be lost.
  # The button is disabled while a sign-in runs, so a late second press does nothing.
  local press
  for ((press = 0; press < 20; press++)); do
    xdotool mousemove 783 378 click 1
    wait_for "^ipc: ms_login\$" 30 "$err" && break
  done
  if ! wait_for "sign-in: window opened" 600 "$err"; then
    bad "$1: no sign-in window opened"; cat "$err"; return 1
  fi
  sign_in=$(find_window "^$title\$")
  [[ -n $sign_in ]] || { bad "$1: no window titled $title"; return 1; }
}

stop_window() {  # run name
  kill -TERM "$pid"
  for ((i = 0; i < 6000; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { bad "$1: the program did not end"; kill -KILL "$pid"; }
  wait "$pid" 2>/dev/null
}

# A sign-in to its end: the services' sign-in page redirects to the end address at once.
if start_sign_in done "$endpoints"; then
  err=$work/err.done
  wait_for "ipc: ms_login -> " 600 "$err" || bad "done: ms_login did not answer"
  grep -q "ipc: ms_login -> ok" "$err" || { bad "done: the sign-in failed"; cat "$err"; }
  grep -q "sign-in: ended" "$err" || bad "done: the end address was not caught"
  wait_for "sign-in: window closed" 600 "$err" || bad "done: the sign-in window stayed open"
  grep -q "M.C5_fake" "$err" "$work/out.done" && bad "done: the authorization code was printed"
  stop_window done
fi

# A sign-in window closed by hand (its size checked first) ends the sign-in as closed.
if start_sign_in closed "$work/stuck.json"; then
  err=$work/err.closed
  geometry=$(xdotool getwindowgeometry "$sign_in" | sed -n 's/.*Geometry: //p')
  [[ $geometry == 500x650 ]] || bad "closed: sign-in window geometry is $geometry, want 500x650"
  # Its page (one the services do not have) has loaded, and the sign-in still waits.
  wait_for "sign-in: page loaded" 600 "$err" || bad "closed: the sign-in page did not load"
  grep -q "ipc: ms_login -> " "$err" && bad "closed: ms_login answered before the window closed"
  "$close_window" "$sign_in"
  wait_for "ipc: ms_login -> error" 600 "$err" || { bad "closed: ms_login did not fail when the window closed"; cat "$err"; }
  grep -q "sign-in: ended" "$err" && bad "closed: a sign-in that did not end was taken as ended"
  # The main window is still there and the page still answers.
  wait_for "sign-in: window closed" 600 "$err" || bad "closed: the sign-in window did not close"
  find_window '^Quarn$' >/dev/null || bad "closed: the main window went with the sign-in window"
  stop_window closed
fi

if [[ $fail == 0 ]]; then
  echo "window sign-in test passed"
else
  # What each process said, for the failure above.
  for f in "$work"/err.* "$work"/out.* "$work/fakes.out"; do
    [[ -s $f ]] && { echo "--- ${f##*/}"; cat "$f"; }
  done
fi
exit $fail
