#!/usr/bin/env bash
# A cold install of a version with 150 libraries and 4,000 assets (about 300 MB) from a
# loopback server with `quarn invoke install_version`, next to `curl --parallel
# --parallel-max 32` fetching the same files; prints both wall times, both processor times
# (user+sys) with their ratios, and both peak memories (goal: the install within 2x curl's;
# --assets 16000 for a large modern index).
#   bench/install/run.sh [--dir FOLDER] [--runs N] [--assets N] [--quarn PATH]
# Exits 1 when the install's peak RSS reaches 64 MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_install >/dev/null
exec "$build_dir/bench/install/quarn_bench_install" "$@"
