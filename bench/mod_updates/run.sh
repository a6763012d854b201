#!/usr/bin/env bash
# The mod update check of an instance with 300 mod jars of about 5 MB each (about 1.5 GB,
# generated in a temporary folder, or in --dir and kept there for later runs), answered by a
# loopback Modrinth that offers a newer version of every jar; runs `quarn invoke box_extra`
# with the action check_updates --runs times and prints the wall time and peak memory of each
# run (the first after writing the jars, so the files are mostly in the page cache).
#   bench/mod_updates/run.sh [--jars N] [--mb-per-jar M] [--runs R] [--dir FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_mod_updates >/dev/null
exec "$build_dir/bench/mod_updates/quarn_bench_mod_updates" --quarn "$build_dir/quarn" "$@"
