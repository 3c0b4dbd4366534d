#!/usr/bin/env bash
# Builds everything for Windows and runs the sample platformer under Wine: on $DISPLAY
# when it is set, else on a private Xvfb display, where it saves a screenshot of the
# window's client area to build/sample-screenshot.png after a few seconds and then
# closes the sample.
#
#   tools/run-sample.sh          play it (or take the screenshot without a display)
#   tools/run-sample.sh --docs   also write the screenshot to docs/sample-screenshot.png,
#                                small (a palette PNG), for the README; always on the
#                                private display
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
docs=0
case "${1:-}" in
  --docs) docs=1 ;;
  "") ;;
  *) echo "usage: tools/run-sample.sh [--docs]" >&2; exit 2 ;;
esac

./tools/setup-debian.sh host mingw wine
./tools/build-mingw-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$(nproc 2>/dev/null || echo 2)"

bin=$root/build/win32/sample
exe=$bin/Korin.exe
state=$root/build/win32/wine-sample

if [ -n "${DISPLAY:-}" ] && [ "$docs" -eq 0 ]; then
  export WINEPREFIX=${KORIN_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korin/wineprefix-sample-display}
  export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
  [ -f "$WINEPREFIX/.korin-ready" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; touch "$WINEPREFIX/.korin-ready"; }
  cd "$bin" && exec wine "$exe"
fi

"$root/tools/wine-env.sh" start "$state"
trap '"$root/tools/wine-env.sh" stop "$state"' EXIT
# shellcheck disable=SC1091
. "$state/env"
cd "$bin"
wine "$exe" &
pid=$!
sleep "${KORIN_SAMPLE_SECONDS:-6}"
shot=$root/build/sample-screenshot.png
import -display "$DISPLAY" -window root "$shot"
# The client area alone, where the window probe says it is.
probe=$root/build/win32/tests/wine/window_probe.exe
if [ -f "$probe" ] && origin=$(wine "$probe" origin Korin 2>/dev/null | tr -d '\r') && [ -n "$origin" ]; then
  read -r ox oy <<<"$origin"
  convert "$shot" -crop "640x480+$ox+$oy" +repage "$shot"
fi
echo "screenshot: $shot"
if [ "$docs" -eq 1 ]; then
  convert "$shot" -strip -colors 64 "PNG8:$root/docs/sample-screenshot.png"
  echo "screenshot for the README: $root/docs/sample-screenshot.png ($(stat -c %s "$root/docs/sample-screenshot.png") bytes)"
fi
# End the sample as a player would (Escape, then Alt+F4); fall back to ending the process.
if win=$(xdotool search --name '^Korin$' 2>/dev/null | head -n 1) && [ -n "$win" ]; then
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
  xdotool key --window "$win" Escape >/dev/null 2>&1 || true
  for _ in $(seq 1 30); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && xdotool key --window "$win" alt+F4 >/dev/null 2>&1 || true
fi
for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then kill $pid; fi
rc=0; wait $pid || rc=$?
echo "sample exit code: $rc"
