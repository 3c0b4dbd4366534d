#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds the MinGW dependencies
# (cached), then builds and tests the host build (ASan + UBSan), the same as a 32-bit
# program (host32), the threaded tests under ThreadSanitizer (tsan), the Windows build
# under Wine, and a short run of every fuzz target. Exits non-zero when any test fails.
#
#   tools/test.sh            everything
#   tools/test.sh host win32 only the named parts (host, host32, tsan, win32, fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(host host32 tsan win32 fuzz)
jobs=$(nproc 2>/dev/null || echo 2)

./tools/setup-debian.sh || exit 1
./tools/build-mingw-deps.sh || exit 1

failed=()
for part in "${parts[@]}"; do
  echo "==== $part: build"
  if ! { cmake --preset "$part" >/dev/null && cmake --build --preset "$part" -j"$jobs"; }; then
    failed+=("$part (build)")
    continue
  fi
  echo "==== $part: test"
  # Under Wine each test program owns the screen or the sound sink for a moment, so
  # tests there share fewer processors.
  tj=$jobs
  [ "$part" = win32 ] && tj=$(( jobs > 4 ? 4 : jobs ))
  [ "$part" = fuzz ] && tj=$(( jobs > 2 ? jobs / 2 : 1 ))
  if ! ctest --preset "$part" -j"$tj"; then
    failed+=("$part")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
