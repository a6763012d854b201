#!/usr/bin/env bash
# The first-run wizard in the real window under Xvfb: a fresh profile opens it with the keyboard
# focus in its game-root field; a root the backend refuses is not kept, a chosen one is listed,
# and after Escape the wizard is done for good: the next start lists the stored root at once and
# shows no wizard.
#   window_wizard.sh QUARN_BINARY      (run inside xvfb-run)
#
# What the page does is seen from outside through the calls it makes (QUARN_IPC_TRACE) and through
# the listing's own work on disk: a root that holds a nested ".minecraft" has it lifted into
# place when it is listed, so a lifted folder shows which root the page listed.
set -u
source "$(dirname "$0")/find_window.sh"
quarn=$1
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache QUARN_IPC_TRACE=1
export GSETTINGS_BACKEND=memory
# No request leaves the machine: a file that cannot be read makes every request fail at once.
export QUARN_ENDPOINTS=/proc/self/exe/endpoints.json
mkdir -p "$HOME"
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

# Waits up to $2 seconds for the file $1.
wait_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [[ -e $1 ]] && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to $3 seconds until the window's browser profile has written the item $1 holding the
# text $2 to disk (the browser writes local storage a moment after the page sets it).
wait_stored() {
  local i
  for ((i = 0; i < $3 * 5; i++)); do
    python3 "$(dirname "$0")/stored_item.py" "$XDG_DATA_HOME/com.quarn.launcher/webview" "$1" "$2" && return 0
    sleep 0.2
  done
  return 1
}

# Whether the point x, y of the screen is darkened (a dialog's mask covers the page there).
dark_at() {  # x, y
  local r g b
  read -r r g b < <(xwd -root -silent | /usr/bin/convert xwd:- -crop "1x1+$1+$2" -depth 8 \
                    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  (( r < 190 && g < 190 && b < 190 ))
}

# Waits up to $1 seconds until a dialog's mask darkens the page beside the side bar.
wait_mask() {
  local i
  for ((i = 0; i < $1 * 4; i++)); do
    dark_at 100 500 && return 0
    sleep 0.25
  done
  return 1
}

# A root whose only content is a nested ".minecraft" with the instance $2.
nested_root() {
  mkdir -p "$1/.minecraft/versions/$2"
  echo "{\"id\": \"$2\", \"type\": \"release\", \"mainClass\": \"x\", \"libraries\": []}" >"$1/.minecraft/versions/$2/$2.json"
}

# Types $1 into whatever has the keyboard focus in the window, replacing its text, then Enter.
type_line() {
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 -- "$1"
  xdotool key Return
}

start() {  # run number
  "$quarn" >"$work/out.$1" 2>"$work/err.$1" &
  pid=$!
}

stop() {  # run number
  kill -TERM "$pid"
  for ((i = 0; i < 6000; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { bad "run $1: the program did not end"; kill -KILL "$pid"; }
  wait "$pid"
}

focus_window() {  # run number
  win=$(find_window '^Quarn$')
  [[ -n $win ]] || { bad "run $1: no window titled Quarn"; return 1; }
  xdotool windowfocus --sync "$win"
}

chosen=$work/games/chosen
other=$work/games/other
nested_root "$chosen" first

# First start: nothing stored. The page asks for a proposed root and lists it; the wizard is open.
start 1
if wait_for "ipc: list_instances -> ok" 600 "$work/err.1" && focus_window 1; then
  wait_mask 600 || bad "run 1: no wizard shown"  # the dialog's first paint; its field has the focus
  # "/" is refused by the backend's listing; the field goes back to the proposed root.
  type_line /
  wait_for "ipc: list_instances -> error" 600 "$work/err.1" || bad "run 1: '/' was not refused by the listing"
  type_line "$chosen"
  wait_file "$chosen/versions/first/first.json" 600 || bad "run 1: the chosen root was not listed (no wizard with its root field focused?)"
  xdotool key Escape  # ends the wizard for good
  wait_stored quarn.onboarded 1 600 || bad "run 1: the end of the wizard never reached the disk"
  wait_stored quarn.settings "$chosen" 600 || bad "run 1: the chosen root never reached the disk"
else
  bad "run 1: the page did not list the proposed root"; cat "$work/err.1"
fi
stop 1

# Second start: the stored root is listed at once (its new nested folder is lifted), nothing
# proposes a root again, and typing into the window reaches no wizard.
nested_root "$chosen" second
nested_root "$other" third
start 2
wait_file "$chosen/versions/second/second.json" 600 || { bad "run 2: the stored root was not listed"; cat "$work/err.2"; }
if focus_window 2; then
  # A root typed into the window would be listed by a wizard. Whether one was there shows once a
  # click made after the typing has reached the page: the overview's "游戏根目录" button, whose
  # call (opening the folder fails through the desktop double) the page makes only after it has
  # handled the typing, and which the backend answers only after any listing the typing started.
  # Where the wizard would be, that point is inside its box, not on its mask, so a click cannot
  # close it; a click that comes while the page is still painting can be lost, so it is pressed
  # again until the page calls.
  type_line "$other"
  called=0
  for ((try = 0; try < 600; try++)); do
    xdotool mousemove 940 280 click 1
    if wait_for "ipc: open_folder" 5 "$work/err.2"; then called=1; break; fi
    if dark_at 100 500 || [[ -e $other/versions/third ]]; then break; fi
  done
  if ((!called)); then
    bad "run 2: the page did not answer a click on its overview (a dialog covers it: the wizard shown again?)"
  elif ! wait_for "ipc: open_folder -> " 600 "$work/err.2"; then
    bad "run 2: the overview's call was never answered"
  else
    # The wizard's code is a chunk of its own (with the chunks it draws on), which the page asks
    # for before its first paint when it means to show it. The versions page's chunk is asked for
    # only now, after those: once that page has made its call (the manifest, which fails at once),
    # a wizard the page meant to show has its code and is drawn. Its tab is pressed again until
    # then, unless a dialog covers the page (a wizard, which the press would close).
    shown=0
    for ((try = 0; try < 600; try++)); do
      dark_at 100 500 && break
      xdotool mousemove 493 30 click 1
      if wait_for "ipc: get_manifest" 5 "$work/err.2"; then shown=1; break; fi
    done
    ((shown)) || bad "run 2: the versions page never opened (a dialog covers the page: the wizard shown again?)"
  fi
  [[ -e $other/versions/third ]] && bad "run 2: the wizard was shown again (the typed root was listed)"
  dark_at 100 500 && bad "run 2: a dialog covers the page (the wizard was shown again?)"
fi
grep -q "ipc: default_root" "$work/err.2" && bad "run 2: the stored root was lost (default_root asked again)"
stop 2

[[ $fail == 0 ]] && echo "window wizard test passed"
exit $fail
