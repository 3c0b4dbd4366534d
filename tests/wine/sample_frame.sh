#!/usr/bin/env bash
# The sample's first frame as a user sees it: the sample runs with its frame held after
# frame 1, the X screen is captured, and the window's 640 x 480 client area must show the
# wall tiles where the map has 1s and the player with its top-left at (305, 225), every
# pixel as the two bitmaps and the map say (black parts of the player transparent), with
# the status line's white text over them at its place.
set -euo pipefail
sample=$1
probe=$2
tools=${KORIN_TEST_TOOLS:-$(dirname "$0")}
. "$tools/sample_common.sh"
fail() { echo "FAIL: $*"; [ -f "$work/Log.txt" ] && iconv -f CP932 -t UTF-8 "$work/Log.txt" | tail -30; exit 1; }

cp "$sample" "$(dirname "$sample")/Player.bmp" "$(dirname "$sample")/Wall.bmp" "$work/"
cd "$work"
KORIN_SAMPLE_HOLD=1 KORIN_SAMPLE_TRACE="$(winepath -w "$work/trace.txt")" wine Korin.exe >out.txt 2>&1 &
pid=$!
wine "$probe" wait Korin 60000 >/dev/null || fail "no window titled Korin"
for _ in $(seq 1 300); do
  [ -f trace.txt ] && [ "$(wc -l <trace.txt)" -ge 5 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the sample ended"
  sleep 0.1
done
first=$(head -n 1 trace.txt)
case "$first" in "frame=1 x=320.00 y=240.30 "*) ;; *) fail "unexpected first frame: $first" ;; esac
read -r ox oy < <(wine "$probe" origin Korin | tr -d '\r') || fail "no client origin"
sleep 0.5
import -display "$DISPLAY" -window root shot.png
wine "$probe" close Korin || true
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the sample exited with $rc"
/usr/bin/convert shot.png -crop "640x480+$ox+$oy" +repage -depth 8 rgb:frame.rgb
/usr/bin/convert Wall.bmp -depth 8 rgb:wall.rgb
/usr/bin/convert Player.bmp -depth 8 rgb:player.rgb
# Frame 1: the player's centre is at (320, 240.3), the view at the map's top-left.
python3 "$tools/sample_frame.py" "$tools/../../sample/Platformer.cpp" wall.rgb player.rgb frame.rgb 305 225 ||
  fail "the captured frame differs (client at $ox, $oy)"
echo "sample_frame: ok"
