#!/usr/bin/env bash
# The update check ("updater_ctl" with the action check, through `quarn invoke`) against a
# loopback releases API and a loopback manifest whose answers are as large as an update source's
# answer may be (just under 4 MB) and made of many small elements: a releases list of empty
# objects, a release whose notes are many short lines, and a manifest whose history is a long
# list. Prints the wall time and peak memory of each check; each should stay within a few
# seconds and a few tens of MiB (20-35 MiB when last measured), whatever the shape.
#   bench/update_check/run.sh [--runs R]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_update_check >/dev/null
exec "$build_dir/bench/update_check/quarn_bench_update_check" --quarn "$build_dir/quarn" "$@"
