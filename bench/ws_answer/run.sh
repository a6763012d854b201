#!/usr/bin/env bash
# A large answer in browser mode: the mods listing of an instance of 16,000 small generated jars
# (the answer is about 70 MB) asked of `quarn --serve` by POST and over the calls' WebSocket, each
# from a program started afresh, with the wall time of the answer, the program's processor time
# and its peak resident size. Exits 1 when the WebSocket's peak is more than a tenth over POST's.
#   bench/ws_answer/run.sh [--dir FOLDER] [--jars N] [--runs N] [--quarn PATH]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_ws_answer >/dev/null
exec "$build_dir/bench/ws_answer/quarn_bench_ws_answer" --quarn "$build_dir/quarn" "$@"
