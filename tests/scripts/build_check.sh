#!/usr/bin/env bash
# scripts/build leaves CMake out (no glob check, no re-run) exactly while nothing a glob or CMake
# would see changed: an edited source still goes to Ninja, which compiles it, but a source added
# or removed in a globbed folder (or one below it), a changed CMake input, or build files that
# CMake wrote anew send the build through CMake again. cmake and ninja are stand-ins that note
# each call; the stand-in cmake writes build files naming one glob and its inputs as CMake does.
#   build_check.sh SCRIPTS_BUILD
set -euo pipefail
build_script=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

mkdir -p "$t/scripts" "$t/src/a/deep" "$t/src/b" "$t/docs" "$t/build" "$t/bin"
cp "$build_script" "$t/scripts/build"
echo 'project(quarn VERSION 1.0.0)' >"$t/CMakeLists.txt"
echo 'int x;' >"$t/src/a/x.cpp"
echo 'int z;' >"$t/src/a/deep/z.cpp"
echo 'int b;' >"$t/src/b/b.cpp"

cat >"$t/bin/cmake" <<'CMAKE'
#!/usr/bin/env bash
set -e
echo "cmake $*" >>"$CALL_LOG"
b=$T/build
mkdir -p "$b/CMakeFiles"
printf 'file(GLOB_RECURSE NEW_GLOB LIST_DIRECTORIES false "%s/src/a/*.cpp")\n' "$T" >"$b/CMakeFiles/VerifyGlobs.cmake"
printf 'build build.ninja: RERUN_CMAKE %s | %s/CMakeLists.txt CMakeCache.txt %s\n' "$b/CMakeFiles/cmake.verify_globs" "$T" \
  "$b/CMakeFiles/VerifyGlobs.cmake" >"$b/build.ninja"
# Written during the build, after its stamp: CMake's own files must not send the next build through CMake.
touch -d "@$((CLOCK + 1))" "$b/build.ninja" "$b/CMakeFiles/VerifyGlobs.cmake"
CMAKE
cat >"$t/bin/ninja" <<'NINJA'
#!/bin/sh
echo "ninja $*" >>"$CALL_LOG"
NINJA
chmod +x "$t/bin/cmake" "$t/bin/ninja"
: >"$t/build/CMakeCache.txt"
: >"$t/build/build.ninja"
export CALL_LOG=$t/calls.log PATH=$t/bin:$PATH T=$t QUARN_JOBS=3

# Dates come from the test's own clock, so that their order never depends on how coarse the file
# system's clock is: every file was there long before; each step's change comes later than all
# before it, and what a build writes is dated with the step.
clock=$(($(date +%s) - 100000))
find "$t" -exec touch -d "@$clock" {} +
clock=$((clock + 10))
export CLOCK=$clock

fail=0
step() {  # STEP EXPECTED: run the build of target quarn; its one call was EXPECTED
  local got
  : >"$CALL_LOG"
  (cd "$t" && scripts/build quarn >/dev/null)
  # A build through CMake dates its stamp at its start and its list at its end, after what CMake
  # wrote during the build.
  local f=$t/build/build-check.stamp
  if [[ -f $f ]] && (($(stat -c %Y "$f") > clock + 5)); then
    touch -d "@$clock" "$f"
    touch -d "@$((clock + 2))" "$t/build/build-check.list"
  fi
  got=$(cat "$CALL_LOG")
  if [[ $got != "$2" ]]; then
    echo "after $1: the build called \"$got\", expected \"$2\"" >&2
    fail=1
  fi
  clock=$((clock + 10))
  export CLOCK=$clock
}
change() { touch -d "@$clock" "$@"; }  # dates what a step changed

through_cmake='cmake --build build --parallel 3 --target quarn'
straight='ninja -C build -f quarn-unchanged.ninja -j 3 quarn'

step "the first build" "$through_cmake"
step "a second build with nothing changed" "$straight"
[[ $(cat "$t/build/quarn-unchanged.ninja") == 'include build.ninja' ]] || { echo "no manifest including CMake's" >&2; fail=1; }
echo 'int x = 1;' >"$t/src/a/x.cpp" && change "$t/src/a/x.cpp"
step "an edited source (Ninja compiles it)" "$straight"
echo 'int b = 1;' >"$t/src/b/c.cpp" && change "$t/src/b/c.cpp" "$t/src/b"
step "a file added where no glob looks" "$straight"
echo 'int y;' >"$t/src/a/y.cpp" && change "$t/src/a/y.cpp" "$t/src/a"
step "an added source" "$through_cmake"
step "the build after it" "$straight"
rm "$t/src/a/deep/z.cpp" && change "$t/src/a/deep"
step "a source removed from a folder below a globbed one" "$through_cmake"
echo 'project(quarn VERSION 1.0.1)' >"$t/CMakeLists.txt" && change "$t/CMakeLists.txt"
step "an edited CMakeLists.txt" "$through_cmake"
change "$t/build/CMakeCache.txt"
step "a changed cache" "$through_cmake"
change "$t/build/build.ninja"
step "build files CMake wrote anew" "$through_cmake"
rm -r "$t/src/a/deep" && change "$t/src/a"
step "a globbed folder removed" "$through_cmake"
step "the build after it" "$straight"
exit "$fail"
