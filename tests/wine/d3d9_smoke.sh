#!/usr/bin/env bash
# Runs d3d9_smoke.exe and checks on the X screen that the presented window shows the
# clear colour at its centre.
set -euo pipefail
exe=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
wine "$exe" "$(winepath -w "$work/ready")" "$(winepath -w "$work/done")" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 300); do [ -f "$work/ready" ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
sleep 1
import -display "$DISPLAY" -window root "$work/shot.png"
touch "$work/done"
rc=0; wait $pid || rc=$?
cat "$work/out.txt"
[ "$rc" -eq 0 ] || { echo "d3d9_smoke.exe failed with $rc"; exit 1; }
pixel=$(convert "$work/shot.png" -format '%[hex:p{260,220}]' info:)
echo "screen at the window centre: $pixel"
case "$pixel" in 20A060*) ;; *) echo "expected 20A060 at the window centre"; exit 1 ;; esac
