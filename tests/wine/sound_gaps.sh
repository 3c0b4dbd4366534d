#!/usr/bin/env bash
# Gaps under load: a 3 s tone played by the library on XAudio2 (sound_play.exe long or
# longstream) and by the control (sound_play.exe longraw: the same program, started the
# same way, plays the file through an XAudio2 engine of its own as one whole buffer,
# without the library's feeding), recorded in turns from the null sink while stress-ng
# keeps every processor busy. The environment (the audio server, Wine's mixer,
# the scheduler) drops sound under such load for both alike; what the library adds by
# feeding its voices too little too late shows as more gaps than the control's.
#
#   sound_gaps.sh <sound_play.exe> <long|longstream>
#
# KORIN_GAP_LOAD (default: the processor count) sets the number of stress-ng workers,
# KORIN_GAP_ROUNDS (default 6) the number of turns; which of the two goes first
# alternates, so that a load that grows or fades over the run hits both alike. The
# library passes when the median of its recordings' silent time stays within the
# control's median plus 15 ms or a quarter of it (the larger): a median, because on a
# shared machine one turn now and then loses half a second to a burst of someone else's
# work, whoever is playing. A set of turns that the library loses is followed by as many
# again, and the verdict is taken over all of them.
set -euo pipefail
play=$1 scenario=$2
rounds=${KORIN_GAP_ROUNDS:-6}
check="$KORIN_TEST_TOOLS/sound_check.py"
# shellcheck disable=SC1091
. "$KORIN_TEST_TOOLS/record.sh"
command -v stress-ng >/dev/null || { echo "stress-ng is not installed (run tools/setup-debian.sh)"; exit 1; }
work=$(mktemp -d)
stress=
cleanup() {
  if [ -n "$stress" ]; then kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
sox -n -r 44100 -b 16 -c 2 "$work/tone3s.wav" synth 3 sine 440 vol 0.5
mkdir -p "$work/logs"

stress-ng --cpu "${KORIN_GAP_LOAD:-$(nproc)}" --timeout 900s --quiet &
stress=$!
sleep 1

# Records one run; prints "N MS" (gap count, total gap ms) or fails. A run whose program
# fails is tried once more: under this load Wine now and then kills a process that has
# already finished its work (exit status 137), which says nothing about the sound.
measure() {
  local try rc
  for try in 1 2; do
    record_start "$work/rec.raw"
    rc=0; "$@" >"$work/run.log" 2>&1 || rc=$?
    record_stop
    [ "$rc" -eq 0 ] && break
    cat "$work/run.log" >&2
    echo "$* exited with $rc (try $try)" >&2
  done
  [ "$rc" -eq 0 ] || { echo "FAIL: $* failed twice" >&2; return 1; }
  python3 "$check" gaps "$work/rec.raw" >"$work/check.log" || { cat "$work/check.log" >&2; return 1; }
  sed -n 1p "$work/check.log" >&2
  sed -n 's/^gaps //p' "$work/check.log"
}

lib=() ctl=()
library() {
  echo "---- turn $r: library ($scenario)" >&2
  out=$(measure wine "$play" "$scenario" xaudio2 "$work" "$work/logs")
  read -r n ms <<<"$out"
  lib+=("$ms")
}
control() {
  echo "---- turn $r: control" >&2
  out=$(measure wine "$play" longraw xaudio2 "$work" "$work/logs")
  read -r n ms <<<"$out"
  ctl+=("$ms")
}
run_turns() {
  local from=$1 to=$2
  for r in $(seq "$from" "$to"); do
    if [ $((r % 2)) -eq 1 ]; then library; control; else control; library; fi
  done
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
# The library's median may exceed the control's by 15 ms or a quarter of it, whichever
# is more: the control's own median moves by that much from one set of turns to the next.
verdict() {
  lib_median=$(median "${lib[@]}") ctl_median=$(median "${ctl[@]}")
  local slack=$((ctl_median / 4 > 15 ? ctl_median / 4 : 15))
  echo "library: silent ms per recording ${lib[*]}; median $lib_median"
  echo "control: silent ms per recording ${ctl[*]}; median $ctl_median"
  [ "$lib_median" -le $((ctl_median + slack)) ]
}
run_turns 1 "$rounds"
if ! verdict; then
  # One set of turns can still land on a burst of other work; a library that really
  # feeds too little stays behind over twice as many.
  echo "the library is behind after $rounds turns; $rounds more"
  run_turns $((rounds + 1)) $((2 * rounds))
  if ! verdict; then
    echo "FAIL: the library drops more sound under load than the control"
    exit 1
  fi
fi
echo "ok: the library is no worse than the control"
