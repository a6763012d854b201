#!/usr/bin/env bash
# Lists the mods of instances with 100, 300 and 1000 generated jars (1-50 MiB each, thousands of
# entries, a 256x256 PNG icon of about 32 KB) through `quarn invoke list_files`, beside the
# floor: a small C program that reads each jar's directory, metadata and icon. For each count: the floor, the first
# listing (the record of what was read dropped, so every jar is opened) and the warm listing,
# each with its median time, peak RSS and output size; --cold adds a listing with the jars
# dropped from the page cache; --small lists 1,000, 4,000 and 16,000 small jars (20 entries and a
# 32x32 icon each) instead.
#   bench/list_files/run.sh [--dir FOLDER] [--jars 100,300,1000] [--runs N] [--cold] [--small]
# The jars are sparse on disk (their large entry is a hole), so 300 take about 1 GB of disk for
# about 7.5 GB of archives. Exits 1 when a listing's peak RSS reaches 256 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_list_files quarn_bench_list_files_floor >/dev/null
exec "$build_dir/bench/list_files/quarn_bench_list_files" --quarn "$build_dir/quarn" \
  --floor "$build_dir/bench/list_files/quarn_bench_list_files_floor" "$@"
