#!/usr/bin/env bash
# The sample on a machine without Direct3D 9 (d3d9.dll cannot be loaded): LibraryStartup
# must succeed in software with the log lines that say why, the sample must run, and its
# first frame must be the frame that the Direct3D path draws, pixel for pixel within 2 per
# channel. Both runs are captured from the X screen in this one test.
set -euo pipefail
sample=$1
probe=$2
tools=${KORIN_TEST_TOOLS:-$(dirname "$0")}
. "$tools/sample_common.sh"
fail() {
  echo "FAIL: $*"
  for log in "$work"/*/Log.txt; do [ -f "$log" ] && { echo "== $log"; iconv -f CP932 -t UTF-8 "$log" | tail -30; }; done
  exit 1
}

# One run of the sample in folder $1 with the environment in the rest; its client area's
# first frame ends up in $1/frame.rgb.
capture() {
  local dir=$work/$1
  shift
  mkdir -p "$dir"
  cp "$sample" "$(dirname "$sample")/Player.bmp" "$(dirname "$sample")/Wall.bmp" "$dir/"
  (cd "$dir" && env "$@" KORIN_SAMPLE_HOLD=1 KORIN_SAMPLE_TRACE="$(winepath -w "$dir/trace.txt")" \
    wine Korin.exe >out.txt 2>&1) &
  pid=$!
  wine "$probe" wait Korin 60000 >/dev/null || fail "$dir: no window titled Korin"
  for _ in $(seq 1 300); do
    [ -f "$dir/trace.txt" ] && [ "$(wc -l <"$dir/trace.txt")" -ge 5 ] && break
    kill -0 "$pid" 2>/dev/null || fail "$dir: the sample ended"
    sleep 0.1
  done
  read -r ox oy < <(wine "$probe" origin Korin | tr -d '\r') || fail "$dir: no client origin"
  sleep 0.5
  import -display "$DISPLAY" -window root "$dir/shot.png"
  wine "$probe" close Korin || true
  local rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "$dir: the sample exited with $rc"
  /usr/bin/convert "$dir/shot.png" -crop "640x480+$ox+$oy" +repage -depth 8 "rgb:$dir/frame.rgb"
}

capture device KORIN_UNUSED=1
capture software WINEDLLOVERRIDES="d3d9="

log=$(iconv -f CP932 -t UTF-8 "$work/software/Log.txt")
for line in "d3d9.dll の読み込みに失敗しました" "ソフトウエアレンダリングを使用します"; do
  grep -qF "$line" <<<"$log" || fail "the software run's log lacks: $line"
done
if grep -qF "ソフトウエアレンダリングを使用します" < <(iconv -f CP932 -t UTF-8 "$work/device/Log.txt"); then
  fail "the Direct3D run fell back to software"
fi
cmp -s <(head -n 5 "$work/device/trace.txt") <(head -n 5 "$work/software/trace.txt") ||
  fail "the two runs played different frames"

python3 - "$work/device/frame.rgb" "$work/software/frame.rgb" <<'PY' || fail "the frames differ"
import sys
a = open(sys.argv[1], "rb").read()
b = open(sys.argv[2], "rb").read()
if len(a) != len(b) or len(a) != 640 * 480 * 3:
    sys.exit("frame sizes %d and %d" % (len(a), len(b)))
bad = [i for i in range(len(a)) if abs(a[i] - b[i]) > 2]
for i in bad[:10]:
    p = i // 3
    print("pixel (%d, %d) channel %d: Direct3D %d, software %d" % (p % 640, p // 640, i % 3, a[i], b[i]))
if bad:
    sys.exit("%d channel values differ by more than 2" % len(bad))
print("frames match: %d pixels" % (len(a) // 3))
PY
echo "sample_soft_frame: ok"
