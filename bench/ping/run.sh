#!/usr/bin/env bash
# Sends 50 server pings at once (each on a pooled task, as the page's calls run) to status
# servers on 127.0.0.1 that are slow (status after 2 s, no pong) or stalled (no answer), and
# prints how long the pings took, the process's peak thread count and peak memory.
#   bench/ping/run.sh [--pings N] [--host NAME]
# Exits 1 when a ping outlasts the 6 s limit (with 250 ms to spare) or ends with the wrong
# message, or when threads or memory grow past their bounds.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn_bench_ping >/dev/null
exec "$build_dir/bench/ping/quarn_bench_ping" "$@"
