#!/usr/bin/env bash
# The sample as a user sees it: a window titled "Korin" with a 640 x 480 client area, a
# second copy refused while the first runs, about 60 frames a second, and closing the
# window (WM_CLOSE, as the close button sends it) ends the program with exit code 0
# and a log that holds the start-up outline, the shutdown lines and an empty memory
# report. Escape ends a second run the same way.
set -euo pipefail
sample=$1
probe=$2
. "${KORIN_TEST_TOOLS:-$(dirname "$0")}/sample_common.sh"
fail() { echo "FAIL: $*"; [ -f "$work/Log.txt" ] && { echo "---- Log.txt"; iconv -f CP932 -t UTF-8 "$work/Log.txt"; echo "---- second/Log.txt"; iconv -f CP932 -t UTF-8 "$work/second/Log.txt" 2>/dev/null; } | head -400; exit 1; }
# grep reads all of its input (no -q): under pipefail, a grep that stops at the first
# match can make iconv die of SIGPIPE and the whole test fail on a line that is there.
has() { iconv -f CP932 -t UTF-8 "$1" | grep -F -- "$2" >/dev/null; }

cp "$sample" "$(dirname "$sample")/Player.bmp" "$(dirname "$sample")/Wall.bmp" "$work/"
mkdir "$work/second"
cp "$sample" "$work/second/"
cd "$work"

KORIN_SAMPLE_STATS="$(winepath -w "$work/stats.txt")" wine Korin.exe >out.txt 2>&1 &
pid=$!
info=$(wine "$probe" wait Korin 60000 | tr -d '\r') || fail "no visible window titled Korin"
echo "window: $info"
case "$info" in client=640x480\ *) ;; *) fail "client area is not 640 x 480: $info" ;; esac
style=$(printf '%s\n' "$info" | sed -n 's/.*style=\(0x[0-9a-f]*\).*/\1/p')
[ $(( style & 0x00010000 )) -eq 0 ] || fail "the window has a maximise box ($style)"
[ $(( style & 0x00040000 )) -eq 0 ] || fail "the window can be resized ($style)"
case "$info" in *class=K123987R) ;; *) fail "class name is not K123987R: $info" ;; esac
xwin=$(xdotool search --name '^Korin$' | head -n 1)
[ -n "$xwin" ] || fail "no X window named Korin"
xwininfo -id "$xwin" | grep 'Map State: IsViewable' >/dev/null || fail "the X window is not viewable"

# A second copy, started from another folder, is refused at start-up.
rc2=0
(cd second && wine Korin.exe >out.txt 2>&1) || rc2=$?
[ "$rc2" -eq 255 ] || fail "the second copy exited with $rc2, not -1"
has second/Log.txt "ソフトの二重起動検査... 二重起動されています、ソフトを終了します" ||
  fail "the second copy's log lacks the second-instance line"
[ "$(wine "$probe" count Korin | tr -d '\r')" = 1 ] || fail "the second copy left a window"

sleep 3
kill -0 "$pid" 2>/dev/null || fail "the sample ended by itself"
wine "$probe" close Korin || fail "could not post WM_CLOSE"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the sample exited with $rc after WM_CLOSE"

for line in "システムの情報を出力します" "ＣＯＭの初期化... 成功しました" \
            "ソフトの二重起動検査... 二重起動はされていませんでした" \
            "ウインドウの作成に成功しました" "ウインドウを閉じようとしています" \
            "ソフトを終了する準備が整いました" "ＣＯＭを終了... 完了" "Alloc memory dump" \
            "Total size:0(0.000kb)  Alloc num:0"; do
  has Log.txt "$line" || fail "Log.txt lacks: $line"
done
if iconv -f CP932 -t UTF-8 Log.txt | grep "size: " >/dev/null; then fail "memory blocks were left live"; fi

# About 60 frames a second (each frame busy-waits 16 ms); loose bounds.
read -r frames ms < <(sed -n 's/^frames=\([0-9]*\) ms=\([0-9]*\).*/\1 \2/p' stats.txt)
[ -n "${frames:-}" ] && [ "${ms:-0}" -gt 0 ] || fail "no frame statistics: $(cat stats.txt 2>/dev/null)"
rate=$(( frames * 1000 / ms ))
echo "frames: $frames in $ms ms ($rate per second)"
[ "$rate" -ge 30 ] && [ "$rate" -le 120 ] || fail "frame loop ran $rate times a second"
# Escape held at the top of a frame ends the game too.
wine Korin.exe >out2.txt 2>&1 &
pid=$!
wine "$probe" wait Korin 60000 >/dev/null || fail "no window for the Escape run"
xwin=$(xdotool search --name '^Korin$' | head -n 1)
xdotool windowfocus --sync "$xwin" >/dev/null 2>&1 || true
# The window shows before the graphics device is up; a press made during start-up is
# not seen by the frame loop, so the press is repeated until the sample has ended.
for _ in $(seq 1 15); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool key --delay 200 Escape
  for _ in $(seq 1 10); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
done
kill -0 "$pid" 2>/dev/null && fail "Escape did not end the sample"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the sample exited with $rc after Escape"
has Log.txt "Total size:0(0.000kb)  Alloc num:0" || fail "no empty memory report after Escape"
echo "sample_run: ok"
