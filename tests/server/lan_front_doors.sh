#!/usr/bin/env bash
# The LAN listener and announcer end with the program: the one-shot front door answers and
# exits, and browser mode ends on SIGTERM, each stopping the services it started. Runs inside a
# private network namespace (netns.sh).
set -u
quarn=$1
fail=0
scratch=$(mktemp -d)
trap 'kill "${serve_pid:-}" 2>/dev/null; rm -rf "$scratch"' EXIT

# One-shot: the first call starts both services; the process still ends right after its answer.
out=$(timeout 600 "$quarn" invoke lan_ctl '{"req": {"action": "start_broadcast", "motd": "房间", "port": 25570}}' \
      2>"$scratch/err"); rc=$?
if [[ $rc != 0 || $out != '{"broadcasting":true,"motd":"房间","port":25570}' ]]; then
  echo "FAIL invoke: status $rc, stdout '$out', stderr '$(cat "$scratch/err")'"; fail=1
fi

# Browser mode: list through the bridge (starting the services), then SIGTERM ends the process.
"$quarn" --serve --port 0 >"$scratch/serve.out" 2>"$scratch/serve.err" &
serve_pid=$!
until grep -q '^Quarn: ' "$scratch/serve.out"; do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.1; done
address=$(sed -n 's/^Quarn: //p' "$scratch/serve.out")
answer=$(python3 - "$address" <<'PY'
import json, sys, urllib.request
address = sys.argv[1]
base, token = address.split('/#token=')
req = urllib.request.Request(base + '/ipc/lan_ctl', data=json.dumps({'req': {'action': 'list'}}).encode(),
                             headers={'X-Quarn-Token': token, 'Content-Type': 'application/json'})
print(urllib.request.urlopen(req, timeout=600).read().decode())
PY
)
if [[ $answer != *'"listen_error":null'* || $answer != *'"rooms":[]'* ]]; then
  echo "FAIL serve list: '$answer' ($(cat "$scratch/serve.err"))"; fail=1
fi
threads=$(awk '/^Threads:/ {print $2}' "/proc/$serve_pid/status")
kill -TERM "$serve_pid"
timeout 600 tail --pid="$serve_pid" -f /dev/null; waited=$?
wait "$serve_pid"; rc=$?
if [[ $waited != 0 || $rc != 0 ]]; then echo "FAIL serve stop: ended $waited, status $rc"; fail=1; fi
serve_pid=
echo "browser mode had $threads threads with the LAN services running; it ended with status $rc"
exit $fail
