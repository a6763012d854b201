#!/usr/bin/env bash
# Lists the mods of an instance with 300 generated jars (1-50 MB each, thousands of entries,
# a 32 KB icon) through `quarn invoke list_files`: cold (the jars dropped from the page cache)
# and warm, printing wall time, peak RSS and the reply's size.
#   bench/list_files/run.sh [--dir FOLDER] [--jars N] [--runs N]
# The jars are sparse on disk (their large entry is a hole), so the set takes about 1 GB of
# disk for about 7.5 GB of archives. Exits 1 when a listing's peak RSS reaches 256 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_list_files >/dev/null
exec "$build_dir/bench/list_files/quarn_bench_list_files" --quarn "$build_dir/quarn" "$@"
