#!/usr/bin/env bash
# Two copies of the sample in one folder, so that they share one Log.txt: the second copy
# is refused at start-up (exit code -1, no window of its own), and the running copy's log
# keeps its whole start-up outline from its first line on, gains the refusal as one
# line, and goes on with the running copy's shutdown lines and an empty memory report.
# Then two copies started at the same moment (a double-click too many): one runs, the
# other is refused, and the log holds the running copy's one whole outline.
set -euo pipefail
sample=$1
probe=$2
. "${KORIN_TEST_TOOLS:-$(dirname "$0")}/sample_common.sh"
# The copies started together are ended at exit too, whichever of them $pid is.
together=
trap 'for p in $together; do kill "$p" 2>/dev/null || true; done; sample_cleanup' EXIT
text() { iconv -f CP932 -t UTF-8 "$work/Log.txt"; }
fail() { echo "FAIL: $*"; [ -f "$work/Log.txt" ] && { echo "---- Log.txt"; text; } | head -400; exit 1; }
# The line number of the first line holding the text (0 when there is none). grep reads
# all of its input, so that iconv never dies of SIGPIPE under pipefail.
line_of() { text | grep -n -F -- "$1" | head -n 1 | cut -d: -f1 || true; }
count_of() { text | grep -c -F -- "$1" || true; }

cp "$sample" "$(dirname "$sample")/Player.bmp" "$(dirname "$sample")/Wall.bmp" "$work/"
cd "$work"

wine Korin.exe >out.txt 2>&1 &
pid=$!
wine "$probe" wait Korin 60000 >/dev/null || fail "no window titled Korin"
# The first copy is past its own second-instance check once its window shows.
first_line=$(text | head -n 1 | sed 's/^[0-9]*://')
[ -n "$first_line" ] || fail "the running copy's log is empty"

rc2=0
wine Korin.exe >out2.txt 2>&1 || rc2=$?
[ "$rc2" -eq 255 ] || fail "the second copy exited with $rc2, not -1"
[ "$(wine "$probe" count Korin | tr -d '\r')" = 1 ] || fail "the second copy left a window"
kill -0 "$pid" 2>/dev/null || fail "the running copy ended when the second one was refused"

[ "$(text | head -n 1 | sed 's/^[0-9]*://')" = "$first_line" ] ||
  fail "the running copy's log no longer starts with its own first line ($first_line)"
for line in "システムの情報を出力します" "ソフトの二重起動検査... 二重起動はされていませんでした" \
            "ウインドウの作成に成功しました"; do
  [ "$(count_of "$line")" = 1 ] || fail "the log should hold the running copy's \"$line\" once"
done
[ "$(count_of "ソフトの二重起動検査... 二重起動されています、ソフトを終了します")" = 1 ] ||
  fail "the log lacks the refusal as one line"

wine "$probe" close Korin || fail "could not post WM_CLOSE"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the running copy exited with $rc after WM_CLOSE"

# Start-up outline, refusal, then the running copy's shutdown, in that order.
prev=0
for line in "システムの情報を出力します" "ウインドウの作成に成功しました" \
            "ソフトの二重起動検査... 二重起動されています、ソフトを終了します" \
            "ウインドウを閉じようとしています" "ＣＯＭを終了... 完了" "Total size:0(0.000kb)  Alloc num:0"; do
  n=$(line_of "$line")
  [ "${n:-0}" -gt "$prev" ] || fail "\"$line\" is missing or out of order"
  prev=$n
done

# Both at once: neither has a window yet when the other starts.
rm -f Log.txt
wine Korin.exe >out3.txt 2>&1 &
p1=$!
wine Korin.exe >out4.txt 2>&1 &
p2=$!
together="$p1 $p2"
pid=$p1
wine "$probe" wait Korin 60000 >/dev/null || fail "neither copy showed a window"
for _ in $(seq 1 200); do
  kill -0 "$p1" 2>/dev/null && kill -0 "$p2" 2>/dev/null || break
  sleep 0.1
done
[ "$(wine "$probe" count Korin | tr -d '\r')" = 1 ] || fail "both copies run a window"
refused=
for p in $p1 $p2; do
  if ! kill -0 "$p" 2>/dev/null; then
    rc=0
    wait "$p" || rc=$?
    [ "$rc" -eq 255 ] || fail "the refused copy exited with $rc, not -1"
    refused=$p
  fi
done
[ -n "$refused" ] || fail "neither copy was refused"
pid=$p1
[ "$refused" = "$p1" ] && pid=$p2
for line in "システムの情報を出力します" "ソフトの二重起動検査... 二重起動はされていませんでした" \
            "ウインドウの作成に成功しました"; do
  [ "$(count_of "$line")" = 1 ] || fail "started together: the log should hold \"$line\" once"
done
# The refusal may come before the running copy empties the file, and then it is gone.
[ "$(count_of "二重起動されています")" -le 1 ] || fail "started together: more than one refusal"
wine "$probe" close Korin || fail "could not post WM_CLOSE"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "started together: the running copy exited with $rc"
[ "$(count_of "Total size:0(0.000kb)  Alloc num:0")" = 1 ] || fail "started together: no single memory report"
echo "second_instance: ok"
