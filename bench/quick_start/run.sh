#!/usr/bin/env bash
# Time from `./quarn.sh --port 0` to the address it prints (browser mode), with nothing changed
# since the last build: the setup check, the build check and the program's start; beside it, in
# turn with it, its floor: the program started alone (`build/quarn --serve --port 0`). One run
# first brings the build up to date; then the given number of runs (default 5) of each are
# timed and their medians and slowest printed.
#   bench/quick_start/run.sh [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache QUARN_LAN=off
mkdir -p "$HOME"

# Starts COMMAND (./quarn.sh by default), answers the seconds until it printed the address,
# then stops it.
one_start() {
  local start out pid elapsed
  out=$work/out
  : >"$out"
  start=$EPOCHREALTIME
  env -u DISPLAY -u WAYLAND_DISPLAY "${@:-$here/quarn.sh}" --port 0 >"$out" 2>"$work/err" &
  pid=$!
  until grep -q '^Quarn: http://127.0.0.1:' "$out"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "quick_start: ${1:-./quarn.sh} ended without an address:" >&2
      cat "$work/err" >&2
      exit 1
    fi
    sleep 0.01
  done
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$elapsed"
}

echo "quick_start: bringing the build up to date" >&2
one_start >/dev/null
program=$here/${QUARN_BUILD_DIR:-build}/quarn
times=() floor=()
for ((i = 0; i < runs; i++)); do
  times+=("$(one_start)")
  floor+=("$(one_start "$program" --serve)")
done
summary() {  # WHAT TIMES...: the median and the slowest
  local what=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v n="$#" -v what="$what" '
    { t[NR] = $1 }
    END { printf "%s: median %.2f s, slowest %.2f s\n", what, t[int((n + 1) / 2)], t[n] }'
}
summary "quick_start: ./quarn.sh --port 0 to its address, nothing changed (goal: well under 1 s)" "${times[@]}"
summary "floor: build/quarn --serve --port 0 to its address" "${floor[@]}"
echo "($runs runs of each, in turn)"
