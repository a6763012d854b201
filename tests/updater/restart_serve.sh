#!/usr/bin/env bash
# An update installed through browser mode: the program's file is replaced while it runs, the
# server shuts down, and the same process starts again from the new file with the same
# arguments (so on the same port, which the old server must have let go of).
set -u
quarn=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  cat "$work/serve.out" "$work/serve.err" 2>/dev/null
  exit 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

mkdir -p "$work/program" "$work/feed"
cp "$quarn" "$work/program/quarn"
# The new version: the same program with bytes after its end, so that its file differs.
cp "$quarn" "$work/feed/quarn-linux"
printf 'the next version' >> "$work/feed/quarn-linux"

feed_port=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$work/feed" "$feed_port" >/dev/null 2>&1 &
pids+=($!)
port=$(free_port)
QUARN_UPDATE_TARGET="$work/program/quarn" "$work/program/quarn" --serve --port "$port" \
  >"$work/serve.out" 2>"$work/serve.err" &
pid=$!
pids+=($pid)

# Waits until the server has printed its address the given number of times.
addresses() {
  local want=$1
  until (( $(grep -c '^Quarn: ' "$work/serve.out") >= want )); do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}
address() { grep '^Quarn: ' "$work/serve.out" | sed -n "$1p" | cut -d' ' -f2; }
call() {  # address, command, JSON body
  curl -s -H "X-Quarn-Token: ${1#*#token=}" -H 'Content-Type: application/json' -d "$3" \
    "http://127.0.0.1:$port/ipc/$2"
}

addresses 1 || fail "browser mode did not start"
for _ in $(seq 6000); do curl -s -o /dev/null "http://127.0.0.1:$feed_port/" && break; sleep 0.1; done
sha=$(sha256sum "$work/feed/quarn-linux" | cut -d' ' -f1)
answer=$(call "$(address 1)" updater_ctl \
  "{\"req\":{\"action\":\"install\",\"download_url\":\"http://127.0.0.1:$feed_port/quarn-linux\",\"sha256\":\"$sha\"}}")
[[ $answer == '{"ok":true,"restarting":true}' ]] || fail "install answered: $answer"
cmp -s "$work/feed/quarn-linux" "$work/program/quarn" || fail "the program's file was not replaced"
[[ $(ls -A "$work/program") == quarn ]] || fail "left beside the program: $(ls -A "$work/program")"

addresses 2 || fail "the program did not start again"
[[ $(address 2) == "http://127.0.0.1:$port/#token="* ]] || fail "second address: $(address 2)"
[[ $(readlink "/proc/$pid/exe") == "$work/program/quarn" ]] || fail "runs $(readlink "/proc/$pid/exe")"
root=$(call "$(address 2)" default_root '{}')
[[ $root == \"*\" ]] || fail "the new server answered: $root"
echo ok
