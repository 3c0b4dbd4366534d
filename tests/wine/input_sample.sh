#!/usr/bin/env bash
# Plays the sample platformer with keys sent to its window by xdotool, reading the
# player's position from the trace the sample writes when KORIN_SAMPLE_TRACE names a
# file: Left and Right together do not move it, a held Z jumps exactly once and a new
# press jumps again, a held Right runs it into a wall that its right edge meets at
# column x 32 - 1, pad 1 with the keyboard folded in reads Z as 0x10 while pad 1 alone
# reads 0, and Escape ends the sample with exit code 0.
set -euo pipefail
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
. "${KORIN_TEST_TOOLS:-$(dirname "$0")}/sample_common.sh"
trace=$work/trace.txt
: >"$trace"

fail() { echo "FAILED: $*"; echo "last trace lines:"; tail -n 5 "$trace"; [ -n "${KORIN_KEEP_TRACE:-}" ] && cp "$trace" "$KORIN_KEEP_TRACE"; exit 1; }

cd "$(dirname "$exe")"
KORIN_SAMPLE_TRACE=$(winepath -w "$trace") wine "$exe" >"$work/out.txt" 2>&1 &
pid=$!

win=
for _ in $(seq 1 300); do
  win=$(xdotool search --name '^Korin$' 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the sample ended before its window appeared"
  sleep 0.1
done
[ -n "$win" ] || fail "no window titled Korin"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true

# Trace lines: frame=N x=X y=Y airborne=A input=0xI pad1=0xP
frames() { wc -l <"$trace"; }
field() { tail -n 1 "$trace" | tr -d '\r' | tr ' ' '\n' | sed -n "s/^$1=//p"; }
wait_frames() {  # wait until N more frames were traced
  local want=$(($(frames) + $1))
  for _ in $(seq 1 600); do
    [ "$(frames)" -ge "$want" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the sample ended"
    sleep 0.02
  done
  fail "the sample stopped tracing frames"
}
# Waits until the player has stood on the ground for 15 frames. Standing, it sinks by
# gravity for a frame or two and is put back on the floor, so y moves within a pixel.
wait_standing() {
  for _ in $(seq 1 100); do
    wait_frames 15
    if tail -n 15 "$trace" | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
                                    if (NR == 1) { x = v["x"]; y = v["y"] }
                                    d = v["y"] - y; if (d < 0) d = -d
                                    if (v["airborne"] != 0 || v["x"] != x || d >= 1) bad = 1 }
                                  END { exit bad }'; then
      return 0
    fi
  done
  fail "the player never came to rest"
}
# Jumps (a standing frame followed by a frame that rises by more than the standing
# sway) in trace lines $1..$2.
count_jumps() {
  sed -n "$1,$2p" "$trace" | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
                                    if (NR > 1 && air == 0 && v["y"] < y - 2) n++
                                    air = v["airborne"]; y = v["y"] }
                                  END { print n + 0 }'
}
focus() { xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true; }

wait_frames 5
wait_standing
x0=$(field x)
echo "standing at x=$x0 y=$(field y)"

# Left and Right together cancel out: every frame that read both keeps x. (The two keys
# may arrive a frame apart; that frame moves the player by one step.)
focus
start=$(($(frames) + 1))
xdotool keydown Left keydown Right
wait_frames 40
xdotool keyup Left keyup Right
both=$(sed -n "$start,\$p" "$trace" | tr -d '\r' | awk '/ input=0x6 / { n++; split($2, kv, "="); if (n == 1) x = kv[2]; else if (kv[2] != x) moved = 1 }
                                               END { print (moved ? -1 : n + 0) }')
[ "$both" -ge 20 ] || fail "Left+Right: $both frames read input 0x6 without moving (-1: it moved)"
echo "Left+Right: $both frames read input 0x6, x unchanged"

# A held Z jumps once; a new press jumps again. Counting starts at the last traced
# frame before the press, which shows the player standing.
wait_standing
start=$(frames)
focus
xdotool keydown z
wait_frames 10
input=$(field input)
pad1=$(field pad1)
wait_frames 110
xdotool keyup z
[ "$input" = 0x10 ] || fail "Z held read as input $input, expected 0x10"
[ "$pad1" = 0x0 ] || fail "pad 1 without the keyboard read $pad1, expected 0x0"
jumps=$(count_jumps "$start" "$(frames)")
[ "$jumps" -eq 1 ] || fail "holding Z made $jumps jumps, expected 1"
wait_standing
start=$(frames)
xdotool keydown z  # a press that lasts a few frames, as a player's does
wait_frames 6
xdotool keyup z
wait_standing
jumps=$(count_jumps "$start" "$(frames)")
[ "$jumps" -eq 1 ] || fail "a second press of Z made $jumps jumps, expected 1"
echo "Z: input $input, pad 1 alone $pad1, one jump per press"

# A held Right runs into a wall: the right edge (x + 15) ends at c x 32 - 1.
focus
xdotool keydown Right
last=
for _ in $(seq 1 60); do
  wait_frames 20
  x=$(field x)
  [ "$x" = "$last" ] && break
  last=$x
done
xdotool keyup Right
x=$(field x)
[ "$x" = "$last" ] || fail "the player never stopped while Right was held"
awk -v x="$x" -v x0="$x0" 'BEGIN { edge = x + 15; c = (edge + 1) / 32
                                   exit !(x > x0 && c == int(c)) }' ||
  fail "stopped at x=$x: right edge $(awk -v x="$x" 'BEGIN { print x + 15 }') is not c x 32 - 1"
echo "Right: stopped at x=$x, right edge $(awk -v x="$x" 'BEGIN { print x + 15 }')"

# Escape, held as a player holds it, ends the sample.
focus
xdotool keydown Escape
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
xdotool keyup Escape
kill -0 "$pid" 2>/dev/null && fail "Escape did not end the sample"
rc=0; wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the sample ended with exit code $rc"
echo "Escape: exit code 0"
