#!/usr/bin/env bash
# The export of an instance of 300 mods of about 300 KiB (bytes that do not compress, as jars, or
# with --compressible 1 that do, as jars of stored classes) and 300 config files that do, through
# `quarn invoke export_pack`, beside `zip -0 -r` of the same folders (the floor: reading and
# writing the bytes once) and `zip -1 -r` (the fastest deflate) in the same run; prints the
# medians (wall and processor time), their ratios, the archives' sizes and quarn's peak memory.
#   bench/export/run.sh [--dir FOLDER] [--runs N] [--mods N] [--configs N] [--compressible 1]
#                       [--quarn PATH]
# Exits 1 when the export is not a sound archive (`unzip -t`), holds other entries than the
# folders, or its peak RSS reaches 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_export >/dev/null
exec "$build_dir/bench/export/quarn_bench_export" "$@"
