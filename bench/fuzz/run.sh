#!/usr/bin/env bash
# Fuzzes each target of tests/fuzz for a given time (or number of runs) and prints, per
# target, the executions, their rate and any crash. Inputs the fuzzer finds are kept in
# build/fuzz/work/<target>, crashes in build/fuzz/crashes/<target>; the seed corpus in the
# tree is only read. Exits 1 when any target crashed (a crash, leak, time-out or memory
# blow-up); inputs that were merely slow on a busy machine are listed but do not count.
#   bench/fuzz/run.sh [--seconds N] [--runs N] [--max-len N] [TARGET...]
#   (targets: version_json zip request unpack service_docs ping lan; default all; defaults 60 s, no run limit, 16384 bytes)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=60 runs=-1 max_len=16384 targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --max-len) max_len=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for f in "$here"/tests/fuzz/*_fuzz.cpp; do n=$(basename "$f" _fuzz.cpp); targets+=("$n"); done
fi
out=${QUARN_BUILD_DIR:-$here/build}/fuzz
"$here/tests/fuzz/build.sh" "$out" >/dev/null

crashed=0
printf '%-14s %14s %10s %8s %8s %6s\n' target executions exec/s seconds crashes slow
for t in "${targets[@]}"; do
  work=$out/work/$t crashes=$out/crashes/$t log=$out/work/$t.log
  mkdir -p "$work" "$crashes"
  start=$(date +%s)
  set +e
  "$out/fuzz_$t" "$work" "$here/tests/fuzz/corpus/$t" -max_total_time="$seconds" -runs="$runs" \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1
  status=$?
  set -e
  elapsed=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  found=$(find "$crashes" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$crashes" -type f -name 'slow-unit-*' | wc -l)
  printf '%-14s %14s %10s %8s %8s %6s\n' "$t" "${execs:-?}" "${rate:-?}" "$elapsed" "$found" "$slow"
  if ((status != 0 || found > 0)); then
    crashed=1
    grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" || true
    find "$crashes" -type f ! -name 'slow-unit-*' | sed 's/^/  /'
  fi
done
exit $crashed
