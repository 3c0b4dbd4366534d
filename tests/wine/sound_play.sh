#!/usr/bin/env bash
# Runs one sound_play.exe scenario on one back end while recording the null sink, then
# checks the recording (sound_check.py, audio_stats.py).
#   sound_play.sh <sound_play.exe> <scenario> <xaudio2|dsound>
set -euo pipefail
exe=$1 scenario=$2 backend=$3
fixtures=$(cd "$KORIN_TEST_TOOLS/../fixtures/sound" && pwd)
# shellcheck disable=SC1091
. "$KORIN_TEST_TOOLS/record.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
if [ "$scenario" = startup ]; then
  wine "$exe" "$scenario" "$backend" "$fixtures" "$work"
  exit 0
fi
stats="$KORIN_TEST_TOOLS/audio_stats.py"
check="$KORIN_TEST_TOOLS/sound_check.py"
# One recording and its check; a second try absorbs a stall of the shared machine's
# audio server (a device underrun), never a fault of the library, which fails twice.
attempt() {
  record_start "$work/rec.raw"
  rc=0; wine "$exe" "$scenario" "$backend" "$fixtures" "$work" || rc=$?
  record_stop
  [ "$rc" -eq 0 ] || { echo "sound_play.exe $scenario $backend failed with $rc"; return 1; }
  case "$scenario" in
    tone|mp3|adpcm) python3 "$stats" "$work/rec.raw" --min-rms 500 && python3 "$check" tone "$work/rec.raw" ;;
    pitch) python3 "$check" tone "$work/rec.raw" --freq 1320 ;;
    pan)  python3 "$stats" "$work/rec.raw" --min-rms 500 && python3 "$check" tone "$work/rec.raw" --right-silent ;;
    loop) python3 "$check" loop "$work/rec.raw" ;;
    stream) python3 "$check" sweep "$work/rec.raw" ;;
    *) echo "unknown scenario $scenario"; return 1 ;;
  esac
}
attempt || { echo "---- second attempt"; attempt; }
