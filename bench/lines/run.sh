#!/usr/bin/env bash
# Downloads on troubled lines, each scene beside curl doing the same work as a careful client on a
# twin line (`--speed-limit 1024 --speed-time 30`, `-C -` loops, the mirror first): a document
# beside an install on a slow line, crawling, resetting, stalling, trickling and redirecting hosts,
# installs of one long-lived process after a transient stall of the mirror, documents without a
# validator. Prints both times, their ratio and the requests per host. Real 30 s windows and real
# times: more than an hour in all (--only NAME for one scene, --list for their names; a run of the
# program still going after --cap seconds, 900 by default, is stopped).
#   bench/lines/run.sh [--only NAME] [--list] [--cap SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${QUARN_BUILD_DIR:-$here/build}
[[ -f $build_dir/build.ninja ]] || "$here/scripts/build" >/dev/null
cmake --build "$build_dir" --target quarn quarn_bench_lines >/dev/null
exec "$build_dir/bench/lines/quarn_bench_lines" "$@"
