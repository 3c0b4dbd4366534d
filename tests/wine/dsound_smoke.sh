#!/usr/bin/env bash
# Records the null sink's monitor while dsound_smoke.exe plays its tone, and fails
# when the recording is silent.
set -euo pipefail
exe=$1
# shellcheck disable=SC1091
. "$KORIN_TEST_TOOLS/record.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
record_start "$work/rec.raw"
rc=0; wine "$exe" || rc=$?
record_stop
[ "$rc" -eq 0 ] || { echo "dsound_smoke.exe failed with $rc"; exit 1; }
python3 "$KORIN_TEST_TOOLS/audio_stats.py" "$work/rec.raw" --min-rms 500 --freq 440 --tol 15
