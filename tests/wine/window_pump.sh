#!/usr/bin/env bash
# The library's real window and pump under Wine, with a user played by xdotool
# (window_pump.exe and its trace are described in window_pump.cpp):
#   background  clicking another window stops the frame loop in PumpMessages while the
#               pump still dispatches; clicking the library's window again resumes it
#   fullscreen  the same in full screen: the window is minimised while in the
#               background, and restoring it brings the frame loop back
#   display     a display change the window can follow keeps it running; a change to
#               24 bits closes it once, and PumpMessages reports the end at once
#   paint       a part of the client area that another window uncovers shows the last
#               frame again, repainted by the window (nothing is drawn any more)
set -euo pipefail
program=$1
probe=$2
. "${KORIN_TEST_TOOLS:-$(dirname "$0")}/sample_common.sh"
text() { iconv -f CP932 -t UTF-8 "$work/Log.txt"; }
fail() {
  echo "FAIL: $scenario: $*"
  { echo "---- trace (tail)"; tail -n 30 "$work/trace.txt" 2>/dev/null; echo "---- Log.txt (tail)"; text | tail -40; } || true
  exit 1
}
frames() { grep -c '^frame ' "$work/trace.txt" || true; }
last_tick() { grep '^tick ' "$work/trace.txt" | tail -n 1 | tr -d '\r' || true; }
count_log() { text | grep -c -F -- "$1" || true; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

cp "$program" "$work/window_pump.exe"
cd "$work"

start_scenario() {
  rm -f trace.txt Log.txt
  wine window_pump.exe "$scenario" "$(winepath -w "$work/trace.txt")" >out.txt 2>&1 &
  pid=$!
  wine "$probe" wait Korin 60000 >/dev/null || fail "no window titled Korin"
  wine "$probe" wait KorinOther 60000 >/dev/null || fail "no window titled KorinOther"
  for _ in $(seq 1 300); do
    [ "$(frames)" -ge 20 ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  [ "$(frames)" -ge 20 ] || fail "the frame loop does not run"
  xlib=$(xdotool search --name '^Korin$' | head -n 1)
  xother=$(xdotool search --name '^KorinOther$' | head -n 1)
  [ -n "$xlib" ] && [ -n "$xother" ] || fail "no X windows for the two windows"
}

finish_scenario() {
  wine "$probe" close Korin >/dev/null 2>&1 || true
  rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "the program exited with $rc"
}

# Clicks the other window and checks that the frame loop stops while the pump goes on.
to_background() {
  local before
  before=$(frames)
  click "$xother" 80 40
  sleep 0.5
  stopped=$(frames)
  [ $(( stopped - before )) -lt 30 ] || fail "the frame loop went on for $(( stopped - before )) frames"
  sleep 1
  [ "$(frames)" -eq "$stopped" ] || fail "frames ran while the window was in the background"
  case "$(last_tick)" in *" active=0 "*) ;; *) fail "the pump did not dispatch, or the window is active: $(last_tick)" ;; esac
}

expect_resumed() {
  local stopped=$1
  for _ in $(seq 1 30); do
    [ "$(frames)" -gt $(( stopped + 5 )) ] && break
    sleep 0.1
  done
  [ "$(frames)" -gt $(( stopped + 5 )) ] || fail "the frame loop did not resume"
}

scenario=background
start_scenario
to_background
click "$xlib" 320 240
expect_resumed "$stopped"
case "$(last_tick)" in *" active=1 "*) ;; *) fail "the window is not active again: $(last_tick)" ;; esac
finish_scenario
echo "background: ok"

scenario=fullscreen
start_scenario
to_background
case "$(last_tick)" in *" iconic=1") ;; *) fail "the full-screen window was not minimised: $(last_tick)" ;; esac
click "$xother" 80 40  # the task bar's button: restore the library's window
expect_resumed "$stopped"
case "$(last_tick)" in *" active=1 iconic=0") ;; *) fail "the window was not restored: $(last_tick)" ;; esac
[ "$(count_log "復元関数が登録されていないため終了します")" = 0 ] || fail "the deactivation closed the window"
finish_scenario
echo "fullscreen: ok"

scenario=display
start_scenario
for _ in $(seq 1 200); do
  grep -q '^end ' trace.txt && break
  sleep 0.1
done
grep -q '^display 32 ' trace.txt || fail "no followable display change was made"
last=$(sed -n 's/^end \([0-9]*\) .*/\1/p' trace.txt)
[ -n "$last" ] || fail "PumpMessages did not report the end after the change to 24 bits"
[ "$last" -ge 60 ] && [ "$last" -le 62 ] || fail "the end came at frame $last, not just after frame 60"
[ "$(count_log "復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します")" = 1 ] ||
  fail "the 24-bit change's first line is not in the log once"
[ "$(count_log "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します")" = 1 ] ||
  fail "the 24-bit change's second line is not in the log once"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the program exited with $rc"
echo "display: ok"

scenario=paint
start_scenario
read -r ox oy < <(wine "$probe" origin Korin | tr -d '\r') || fail "no client origin"
pixel() { /usr/bin/convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
for _ in $(seq 1 200); do grep -q '^cover ' trace.txt && break; sleep 0.05; done
grep -q '^cover ' trace.txt || fail "the small window never covered the client area"
sleep 0.3
import -display "$DISPLAY" -window root covered.png
for _ in $(seq 1 200); do grep -q '^uncover ' trace.txt && break; sleep 0.05; done
grep -q '^uncover ' trace.txt || fail "the small window never moved away"
sleep 0.5
import -display "$DISPLAY" -window root uncovered.png
finish_scenario
# The middle of where the small window was, and a point of the client it never covered.
covered=$(pixel covered.png 380 260)
after=$(pixel uncovered.png 380 260)
elsewhere=$(pixel uncovered.png $(( ox + 20 )) $(( oy + 20 )))
echo "client at $ox,$oy: under the small window $covered, uncovered $after, elsewhere $elsewhere"
[ "$covered" != "255,0,0" ] || fail "the small window did not cover the client area"
[ "$elsewhere" = "255,0,0" ] || fail "the last frame is not on the screen ($elsewhere)"
[ "$after" = "255,0,0" ] || fail "the uncovered part was not repainted from the last frame ($after)"
echo "paint: ok"
echo "window_pump: ok"
