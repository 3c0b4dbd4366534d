#!/usr/bin/env bash
# How long the sample takes to end, closed in each of the ways a user ends it: the close
# button, Alt+F4 and Escape. Each run must end with exit code 0 within 1.2 s and leave
# the shutdown lines in their order with an empty memory report.
#
# Why a time bound in a test: nothing in the library's shutdown is meant to wait (it
# releases the device, stops the threads and destroys the window), and the 1.2 s bound
# checks that no wait has crept in, not a speed; a run takes about 0.2 to 0.3 s here (of
# which the shutdown, from the last frame to the memory report, is about 0.1 s), so the
# bound leaves room for a loaded machine.
#
# The platform's own wait is taken out first. Wine's X11 driver, before it unmaps a
# window it treats as managed, waits up to 2 s for a window manager; the harness's
# display has none, so DestroyWindow of any shown window with a caption takes 2 s there
# (destroy_window_wait.exe shows it without any library code). On Windows, and under
# Wine with a window manager, there is no such wait. The sample therefore runs here as a
# copy that Wine does not manage (its per-program "Managed" setting), which is also
# what draws the caption and its close button for the test to click.
set -euo pipefail
sample=$1
probe=$2
destroy_wait=$3
close_button=$4
. "${KORIN_TEST_TOOLS:-$(dirname "$0")}/sample_common.sh"
text() { iconv -f CP932 -t UTF-8 "$work/Log.txt"; }
fail() { echo "FAIL: $*"; [ -f "$work/Log.txt" ] && { echo "---- Log.txt"; text; } | tail -60; exit 1; }
line_of() { text | grep -n -F -- "$1" | head -n 1 | cut -d: -f1 || true; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
unmanaged() {
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$1\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 ||
    fail "could not set Wine's Managed setting for $1"
}

cp "$sample" "$work/KorinExit.exe"
cp "$(dirname "$sample")/Player.bmp" "$(dirname "$sample")/Wall.bmp" "$work/"
cp "$destroy_wait" "$work/destroy_window_wait.exe"
cp "$destroy_wait" "$work/destroy_window_wait_unmanaged.exe"
cd "$work"
unmanaged KorinExit.exe
unmanaged destroy_window_wait_unmanaged.exe

managed_ms=$(wine destroy_window_wait.exe | tr -d '\r' | sed -n 's/^destroy_ms=//p')
unmanaged_ms=$(wine destroy_window_wait_unmanaged.exe | tr -d '\r' | sed -n 's/^destroy_ms=//p')
echo "a plain window's DestroyWindow: ${managed_ms:-?} ms as a managed window, ${unmanaged_ms:-?} ms unmanaged"
[ -n "$unmanaged_ms" ] && [ "$unmanaged_ms" -lt 500 ] ||
  fail "even an unmanaged plain window takes ${unmanaged_ms:-?} ms to destroy: the platform waits"

for how in button altf4 escape; do
  rm -f Log.txt
  wine KorinExit.exe >out.txt 2>&1 &
  pid=$!
  wine "$probe" wait Korin 60000 >/dev/null || fail "$how: no window titled Korin"
  # The window shows before the graphics device is up and the frame loop runs.
  sleep 2
  xwin=$(xdotool search --name '^Korin$' | head -n 1)
  [ -n "$xwin" ] || fail "$how: no X window named Korin"
  xdotool windowfocus --sync "$xwin" >/dev/null 2>&1 || true
  case $how in
    button)
      read -r bx by < <(wine "$close_button" Korin | tr -d '\r') || fail "no close button found"
      xdotool mousemove "$bx" "$by"
      start=$(now_ms)
      xdotool click 1
      ;;
    altf4)
      start=$(now_ms)
      xdotool key alt+F4
      ;;
    escape)
      # Held long enough for a frame to see it. A press the frame loop did not see (it
      # may still be starting) is no part of the exit: it is made again, and the time
      # counts from the press that ended the sample. The log is quiet while the game
      # runs, so its first new line shows that the shutdown began.
      for _ in 1 2 3 4 5; do
        size=$(stat -c %s Log.txt)
        start=$(now_ms)
        xdotool keydown Escape
        sleep 0.1
        xdotool keyup Escape
        seen=0
        for _ in $(seq 1 40); do
          if ! kill -0 "$pid" 2>/dev/null || [ "$(stat -c %s Log.txt)" != "$size" ]; then seen=1; break; fi
          sleep 0.01
        done
        [ "$seen" = 1 ] && break
      done
      ;;
  esac
  for _ in $(seq 1 1000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  end=$(now_ms)
  kill -0 "$pid" 2>/dev/null && fail "$how: the sample still runs 10 s later"
  rc=0
  wait "$pid" || rc=$?
  pid=
  elapsed=$(( end - start ))
  echo "$how: ended $elapsed ms after the user's action"
  [ "$rc" -eq 0 ] || fail "$how: exit code $rc"
  [ "$elapsed" -lt 1200 ] || fail "$how: the exit took $elapsed ms"

  # The window closes, is destroyed and the library reports it ready to end before COM
  # ends and the memory report is written; input has stopped by COM's end.
  prev=0
  for line in "ウインドウを閉じようとしています" "ウインドウが破棄されようとしています" \
              "ソフトを終了する準備が整いました" "ＣＯＭを終了... 完了" "Alloc memory dump" \
              "Total size:0(0.000kb)  Alloc num:0"; do
    n=$(line_of "$line")
    [ "${n:-0}" -gt "$prev" ] || fail "$how: \"$line\" is missing or out of order"
    prev=$n
  done
  n=$(line_of "DirectInput 関連の終了処理... 完了")
  [ "${n:-0}" -gt 0 ] && [ "$n" -lt "$(line_of "ＣＯＭを終了... 完了")" ] || fail "$how: input did not stop before COM"
done
echo "exit_time: ok"
