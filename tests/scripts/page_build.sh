#!/usr/bin/env bash
# scripts/build builds the page again exactly when something it is made from changed: not when
# nothing did (its own output and packages change the date of web/), but after a source was
# edited or removed or CMakeLists.txt (the version) changed. npm and cmake are stand-ins that
# note each page build.
#   page_build.sh SCRIPTS_BUILD
set -euo pipefail
build_script=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

mkdir -p "$t/scripts" "$t/web/src" "$t/web/e2e" "$t/web/node_modules" "$t/build" "$t/bin"
cp "$build_script" "$t/scripts/build"
echo '{}' >"$t/web/package.json"
echo 'export {}' >"$t/web/src/a.ts"
echo 'export {}' >"$t/web/src/b.ts"
echo 'test' >"$t/web/e2e/x.e2e.mjs"
echo 'project(quarn VERSION 1.0.0)' >"$t/CMakeLists.txt"
: >"$t/build/build.ninja"
# The page's build empties and fills web/dist, as Vite does.
cat >"$t/bin/npm" <<'NPM'
#!/bin/sh
echo built >>"$PAGE_LOG"
rm -rf dist && mkdir dist && echo page >dist/index.html
NPM
printf '#!/bin/sh\nexit 0\n' >"$t/bin/cmake"
chmod +x "$t/bin/npm" "$t/bin/cmake"
export PAGE_LOG=$t/page.log PATH=$t/bin:$PATH
: >"$PAGE_LOG"

# The dates are set by the test on a clock of its own, so that their order never depends on how
# coarse the file system's clock is: every file was there long before; each step's change comes
# later than all before it; a build's stamp is dated at its start and what the build made (web/dist,
# and with it the date of web/) just after.
clock=$(( $(date +%s) - 100000 ))
find "$t" -exec touch -d "@$clock" {} +
built=0

fail=0
step() {  # STEP BUILDS: run the build; the page was built BUILDS times in all after STEP
  local got
  (cd "$t" && scripts/build >/dev/null)
  got=$(wc -l <"$PAGE_LOG")
  if ((got > built)); then
    touch -d "@$((clock + 1))" "$t/build/web-build.stamp"
    touch -d "@$((clock + 2))" "$t/web/dist/index.html" "$t/web/dist" "$t/web"
    built=$got
  fi
  if [[ $got != "$2" ]]; then
    echo "after $1: the page was built $got times, expected $2" >&2
    fail=1
  fi
  clock=$((clock + 10))
}
change() { touch -d "@$clock" "$@"; }  # dates what a step changed

step "the first build" 1
step "a second build with nothing changed" 1
echo 'changed' >"$t/web/e2e/x.e2e.mjs" && change "$t/web/e2e/x.e2e.mjs" "$t/web/e2e"
step "a change to a browser check only" 1
echo 'export const a = 1' >"$t/web/src/a.ts" && change "$t/web/src/a.ts"
step "an edited source" 2
step "the build after it" 2
rm "$t/web/src/b.ts" && change "$t/web/src"
step "a removed source" 3
echo 'project(quarn VERSION 1.0.1)' >"$t/CMakeLists.txt" && change "$t/CMakeLists.txt"
step "a new version" 4
rm -rf "$t/web/dist" && change "$t/web"
step "a missing page" 5
exit "$fail"
