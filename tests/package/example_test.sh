#!/usr/bin/env bash
# example_test.sh PREFIX SOURCE WORK: builds the game in SOURCE (examples/clicker)
# against the Korin installed in PREFIX, as a user would: the installed toolchain file
# and find_package(Korin), nothing else. Then runs it under Wine for 60 frames.
set -euo pipefail
prefix=$1
source=$2
work=$3
fail() { echo "FAILED: $*"; [ -f "$work/build/Log.txt" ] && iconv -f CP932 -t UTF-8 "$work/build/Log.txt" | tail -n 20; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cmake -S "$source" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Korin/mingw-i686.cmake" \
  >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log"; fail "the example does not configure"; }
grep -q "Korin_DIR:PATH=$(readlink -f "$prefix")/lib/cmake/Korin" "$work/build/CMakeCache.txt" ||
  fail "find_package(Korin) found another Korin: $(grep '^Korin_DIR' "$work/build/CMakeCache.txt")"
cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; fail "the example does not build"; }
echo "ok: the example builds with find_package(Korin) and the installed toolchain file"

cd "$work/build"
rc=0
"${KORIN_WINE_ENV:?}" run "$work/wine" -- ./clicker.exe --frames 60 >"$work/run.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { tail -n 20 "$work/run.log"; fail "clicker.exe --frames 60 exited with $rc"; }
[ -f Log.txt ] || fail "the game wrote no Log.txt"
echo "ok: the example runs 60 frames under Wine and ends with exit code 0"
