#!/usr/bin/env bash
# Runs one movie_play.exe scenario while recording the null sink, then checks that the
# movie's sound was heard at its pitch (sound_check.py).
#   movie_play.sh <movie_play.exe> <theora|graph|mp3>
set -euo pipefail
exe=$1 scenario=$2
fixtures=$(cd "$KORIN_TEST_TOOLS/../fixtures" && pwd)
# shellcheck disable=SC1091
. "$KORIN_TEST_TOOLS/record.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
check="$KORIN_TEST_TOOLS/sound_check.py"
# A second try absorbs a stall of the shared machine's audio server, never a fault of
# the library, which fails twice.
attempt() {
  record_start "$work/rec.raw"
  rc=0; wine "$exe" "$scenario" "$fixtures" "$work" || rc=$?
  record_stop
  [ "$rc" -eq 0 ] || { echo "movie_play.exe $scenario failed with $rc"; return 1; }
  python3 "$check" tone "$work/rec.raw"
}
attempt || { echo "---- second attempt"; attempt; }
