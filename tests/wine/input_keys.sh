#!/usr/bin/env bash
# Every key code and the mouse through the library's public calls, with a user played by
# xdotool (input_keys.exe and its trace are described in input_keys.cpp):
#   us         the keys of a US layout (pc105, so with the key left of Z), each read as
#              its code and as nothing else but modifiers; mouse buttons pressed and
#              released between two reads, wheel notches both ways, and the position
#              in the client area
#   jp         the same on a Japanese layout (jp106): its own keys, and the keys
#              whose symbols differ, read by symbol
#   letterbox  full screen, 800 x 480 letterboxed on the display: the cursor in the
#              screen's pixels, and outside the screen in the black bars
# Wine reads the X keyboard layout once, when a program starts, so each layout gets a
# run of its own. The display's layout is put back at the end.
set -euo pipefail
program=$1
. "${KORIN_TEST_TOOLS:-$(dirname "$0")}/sample_common.sh"

layout_before=$(setxkbmap -query | awk '$1 == "layout:" { print $2 }')
model_before=$(setxkbmap -query | awk '$1 == "model:" { print $2 }')
cleanup() {
  sample_cleanup
  setxkbmap -model "${model_before:-pc105}" -layout "${layout_before:-us}" || true
}
trap cleanup EXIT

cp "$program" "$work/input_keys.exe"
cd "$work"
trace=$work/trace.txt

fail() {
  echo "FAIL: $run: $*"
  { echo "---- trace (tail)"; tail -n 15 "$trace"; } || true
  exit 1
}
last() { grep '^keys=' "$trace" | tail -n 1 | tr -d '\r'; }
field() { last | tr ' ' '\n' | sed -n "s/^$1=//p"; }

start() {  # start MODE
  rm -f "$trace" "$trace.stop"
  wine input_keys.exe "$1" "$(winepath -w "$trace")" >out.txt 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q '^keys=' "$trace" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its first frame"
    sleep 0.1
  done
  grep -q '^keys=' "$trace" 2>/dev/null || fail "no frame traced"
  origin=$(sed -n 's/^ready origin=//p' "$trace" | tr -d '\r')
  win=$(xdotool search --name '^KorinKeys$' | head -n 1)
  [ -n "$win" ] || fail "no window titled KorinKeys"
  xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
}

finish() {
  touch "$trace.stop"
  rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "the program exited with $rc"
  grep -q '^end' "$trace" || fail "no end traced"
}

# wait_for CONDITION: polls the last trace line (in $line) for up to 3 s.
wait_for() {
  for _ in $(seq 1 150); do
    line=$(last)
    if eval "$1"; then return 0; fi
    sleep 0.02
  done
  return 1
}

# Codes that may be down beside a key's own: Shift, Ctrl, Alt and the Windows keys,
# which xdotool presses to reach a symbol or which Wine reports with their partner.
modifiers=",0x2a,0x36,0x1d,0x9d,0x38,0xb8,0xdb,0xdc,"

# press KEY CODE[,CODE...]: KEY is an X key symbol, or a number for an X key code.
press() {
  local key=$1 want=$2 c got extra
  xdotool keydown "$key"
  if ! wait_for 'has_all "$want"'; then
    xdotool keyup "$key"
    fail "$key: codes $want never all read as down"
  fi
  got=$(field keys)
  extra=
  for c in ${got//,/ }; do
    case ",$want," in *",$c,"*) continue ;; esac
    case "$modifiers" in *",$c,"*) continue ;; esac
    extra="$extra $c"
  done
  xdotool keyup "$key"
  [ -z "$extra" ] || fail "$key: read as $got (wanted $want; not wanted:$extra)"
  wait_for 'has_none "$want"' || fail "$key: still down after its release ($(field keys))"
  pressed=$((pressed + 1))
}
has_all() { local c k; k=,$(field keys),; for c in ${1//,/ }; do case "$k" in *",$c,"*) ;; *) return 1 ;; esac; done; }
has_none() { local c k; k=,$(field keys),; for c in ${1//,/ }; do case "$k" in *",$c,"*) return 1 ;; esac; done; }

# Keys on every layout's same place: letters, digits, the function, editing and arrow
# keys, the numeric pad (Num Lock on) and the modifiers.
common_keys() {
  local pair
  for pair in a:0x1e b:0x30 c:0x2e d:0x20 e:0x12 f:0x21 g:0x22 h:0x23 i:0x17 j:0x24 k:0x25 l:0x26 m:0x32 \
              n:0x31 o:0x18 p:0x19 q:0x10 r:0x13 s:0x1f t:0x14 u:0x16 v:0x2f w:0x11 x:0x2d y:0x15 z:0x2c; do
    press "${pair%%:*}" "${pair#*:}"
  done
  press 1 0x02; press 5 0x06; press 9 0x0a; press 0 0x0b
  press Escape 0x01; press BackSpace 0x0e; press Tab 0x0f; press Return 0x1c,0x9c; press space 0x39
  press Shift_L 0x2a; press Shift_R 0x36; press Control_L 0x1d; press Control_R 0x9d; press Alt_L 0x38
  press F1 0x3b; press F5 0x3f; press F10 0x44; press F11 0x57; press F12 0x58
  press Insert 0xd2; press Delete 0xd3; press Home 0xc7; press End 0xcf; press Prior 0xc9; press Next 0xd1
  press Up 0xc8; press Down 0xd0; press Left 0xcb; press Right 0xcd
  press Scroll_Lock 0x46; press Pause 0xc5; press Print 0xb7
  press Super_L 0xdb; press Super_R 0xdc; press Menu 0xdd
  press Num_Lock 0x45; press Num_Lock 0x45  # toggled on and off again
  # The pad's digit keys with Num Lock on, by X key code: by symbol, xdotool would press
  # Num Lock itself to reach them, whatever its state.
  num_lock 1
  press 90 0x52; press 87 0x4f; press 84 0x4c; press 81 0x49; press 91 0x53
  num_lock 0
  press KP_Multiply 0x37; press KP_Add 0x4e; press KP_Subtract 0x4a; press KP_Divide 0xb5
  press KP_Enter 0x1c,0x9c
}
# num_lock 1|0: locks or unlocks the X server's Num Lock modifier (Mod2).
num_lock() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
x.XkbLockModifiers(d, 0x100, 16, 16 if sys.argv[1] == "1" else 0)
x.XSync(d, 0)
PY
}

# ---- US
run=us
setxkbmap -model pc105 -layout us
pressed=0
start window
common_keys
press minus 0x0c; press equal 0x0d; press bracketleft 0x1a; press bracketright 0x1b
press semicolon 0x27; press apostrophe 0x28; press grave 0x29; press backslash 0x2b
press comma 0x33; press period 0x34; press slash 0x35; press Alt_R 0xb8
press 94 0x56  # the key left of Z, which 105-key keyboards have
press Caps_Lock 0x3a; press Caps_Lock 0x3a
echo "us: $pressed keys read as their codes"

# Mouse buttons: a click comes and goes between two reads and is still seen once.
IFS=, read -r ox oy <<<"$origin"
xdotool mousemove $((ox + 100)) $((oy + 50))
wait_for '[ "$(field pos)" = 100,50 ]' || fail "cursor at client 100,50 read as $(field pos)"
[ "$(field screen)" = 100,50 ] || fail "windowed, the screen position $(field screen) is not the client position"
xdotool mousemove $((ox + 300)) $((oy + 200))
wait_for '[ "$(field pos)" = 300,200 ]' || fail "cursor at client 300,200 read as $(field pos)"
for pair in 1:0x1 3:0x2 2:0x4 8:0x8 9:0x10; do
  before=$(grep -c "mouse=${pair#*:} " "$trace" || true)
  xdotool click "${pair%%:*}"
  wait_for '[ "$(grep -c "mouse=${pair#*:} " "$trace" || true)" -gt "$before" ]' ||
    fail "button ${pair%%:*} never read as ${pair#*:}"
  wait_for '[ "$(field mouse)" = 0x0 ]' || fail "button ${pair%%:*} still reads as down"
done
echo "mouse: the five buttons read as 0x1 0x2 0x4 0x8 0x10, each click once"
# Wheels: 4 away from the user, 5 towards; 6 left, 7 right.
xdotool click --repeat 3 --delay 30 4
wait_for '[ "$(field wheel)" = 3 ]' || fail "three notches away read as wheel=$(field wheel)"
xdotool click 5
wait_for '[ "$(field wheel)" = 2 ]' || fail "one notch back read as wheel=$(field wheel)"
xdotool click --repeat 2 --delay 30 6
wait_for '[ "$(field hwheel)" = -2 ]' || fail "two notches left read as hwheel=$(field hwheel)"
xdotool click 7
wait_for '[ "$(field hwheel)" = -1 ]' || fail "one notch right read as hwheel=$(field hwheel)"
[ "$(field wheel)" = 2 ] || fail "the vertical wheel moved with the horizontal one"
echo "wheels: +3 -1 vertical, -2 +1 horizontal"
finish

# ---- Japanese
run=jp
setxkbmap -model jp106 -layout jp
pressed=0
start window
common_keys
press asciicircum 0x90; press at 0x91; press colon 0x92; press semicolon 0x27
press bracketleft 0x1a; press bracketright 0x1b; press minus 0x0c
press comma 0x33; press period 0x34; press slash 0x35
press 132 0x7d            # the yen key
press 97 0x2b,0x73,0x93   # the "\ _" key left of right Shift
press 49 0x94             # hankaku/zenkaku
press Hiragana_Katakana 0x70; press Henkan_Mode 0x79; press Muhenkan 0x7b
press Eisu_toggle 0x3a
echo "jp: $pressed keys read as their codes"
finish

# ---- letterboxed full screen
run=letterbox
setxkbmap -model "${model_before:-pc105}" -layout "${layout_before:-us}"
start letterbox
read -r dw dh < <(xdotool getdisplaygeometry)
# Where an 800 x 480 screen goes on the display, keeping its shape.
read -r left top w h < <(awk -v W="$dw" -v H="$dh" 'BEGIN { w = int(H * 800 / 480); h = H
                                                      if (w >= W) { w = W; h = int(W * 480 / 800) }
                                                      print int((W - w) / 2), int((H - h) / 2), w, h }')
[ "$h" -lt "$dh" ] || [ "$w" -lt "$dw" ] || fail "the display ${dw}x${dh} has the screen's shape: no letterbox"
check_point() {  # check_point X Y: the cursor at display X, Y
  local x=$1 y=$2 sx sy
  sx=$(awk -v v="$x" -v o="$left" -v n="$w" 'BEGIN { d = (v - o) * 800; q = int(d / n); if (d < 0 && q * n != d) q--; print q }')
  sy=$(awk -v v="$y" -v o="$top" -v n="$h" 'BEGIN { d = (v - o) * 480; q = int(d / n); if (d < 0 && q * n != d) q--; print q }')
  xdotool mousemove "$x" "$y"
  wait_for '[ "$(field pos)" = "$x,$y" ]' || fail "cursor at $x,$y: GetMousePosition read $(field pos)"
  [ "$(field screen)" = "$sx,$sy" ] || fail "cursor at $x,$y: screen position $(field screen), wanted $sx,$sy"
}
check_point "$left" "$top"
check_point $((left + w - 1)) $((top + h - 1))
check_point $((left + w / 2)) $((top + h / 2))
check_point $((left + w / 3)) 0
check_point $((dw - 1)) $((dh - 1))
echo "letterbox: ${w}x${h} at $left,$top on ${dw}x${dh}; positions in the screen's pixels"
finish
