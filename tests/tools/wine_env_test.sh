#!/usr/bin/env bash
# The Wine harness's own behaviour, with stand-ins for Xvfb, PulseAudio and Wine on PATH:
# a start that fails halfway leaves nothing running, a run that is interrupted stops its
# program and its private environment, and a program that Wine crashes under (exit 139)
# is run once more, out loud, and fails when it crashes twice in a row.
#
#   wine_env_test.sh [WINE_ENV_SH]
set -uo pipefail
harness=${1:-$(cd "$(dirname "$0")/../.." && pwd)/tools/wine-env.sh}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-env-test.XXXXXX")
trap 'kill $(cat "$tmp"/fake/pids 2>/dev/null) 2>/dev/null; rm -rf "$tmp"' EXIT

fake=$tmp/fake
mkdir -p "$fake/bin"
# Every stand-in that stays up records its process id, so that the test can tell what
# is still running afterwards.
cat >"$fake/bin/Xvfb" <<'SH'
#!/usr/bin/env bash
echo $$ >>"$FAKE/pids"
echo 7 >&9
exec sleep 300
SH
cat >"$fake/bin/pulseaudio" <<'SH'
#!/usr/bin/env bash
[ "${FAKE_PULSE:-}" = dies ] && exit 1
for a in "$@"; do case "$a" in *socket=*) sock=${a##*socket=} ;; esac; done
echo $$ >>"$FAKE/pids"
exec python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); time.sleep(300)' "$sock"
SH
cat >"$fake/bin/wineboot" <<'SH'
#!/usr/bin/env bash
[ "${FAKE_WINEBOOT:-}" = fails ] && exit 1
mkdir -p "$WINEPREFIX"
SH
# wine: cmd.exe succeeds; a program first dies of SIGSEGV FAKE_CRASHES times, then
# exits with FAKE_RC, or sleeps when FAKE_RC is "sleep".
cat >"$fake/bin/wine" <<'SH'
#!/usr/bin/env bash
[ "$1" = cmd.exe ] && exit 0
echo run >>"$FAKE/runs"
n=$(wc -l <"$FAKE/runs")
[ "$n" -le "${FAKE_CRASHES:-0}" ] && kill -SEGV $$
if [ "${FAKE_RC:-0}" = sleep ]; then echo $$ >>"$FAKE/pids"; echo $$ >"$FAKE/program.pid"; exec sleep 300; fi
exit "${FAKE_RC:-0}"
SH
printf '#!/bin/sh\nexit 0\n' >"$fake/bin/wineserver"
printf '#!/bin/sh\nexit 0\n' >"$fake/bin/pactl"
chmod +x "$fake/bin"/*

export FAKE=$fake PATH=$fake/bin:$PATH TMPDIR=$tmp/tmp
export KORIN_CACHE_DIR=$tmp/cache KORIN_WINEPREFIX=$tmp/prefix
mkdir -p "$TMPDIR"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# passed WHAT: says "ok" when the case that began at begin() had no failure.
begin() { failures_before=$failures; }
passed() { [ "$failures" -ne "$failures_before" ] || echo "ok: $*"; }
reset_fakes() { : >"$fake/pids"; rm -f "$fake/runs" "$fake/program.pid"; }
# Stand-ins still alive (after a moment for the harness's kills to land).
alive() {
  local p left=()
  sleep 0.2
  for p in $(cat "$fake/pids"); do kill -0 "$p" 2>/dev/null && left+=("$p"); done
  echo "${left[*]:-}"
}

# ---- start fails halfway: what it started is stopped again
#   what fails          | what the harness says
start_cases=(
  "FAKE_PULSE=dies      | PulseAudio did not start"
  "FAKE_WINEBOOT=fails  | wineboot failed"
)
for row in "${start_cases[@]}"; do
  IFS='|' read -r setting says <<<"$row"
  setting=$(echo $setting) says=$(echo $says)
  begin; reset_fakes
  rm -rf "$tmp/prefix" "$tmp/state"
  out=$(env "$setting" "$harness" start "$tmp/state" 2>&1); rc=$?
  [ "$rc" -ne 0 ] || fail "start with $setting: reported success"
  grep -q "$says" <<<"$out" || fail "start with $setting: no '$says' in: $out"
  left=$(alive)
  [ -z "$left" ] || fail "start with $setting: left processes running: $left"
  [ ! -f "$tmp/state/env" ] || fail "start with $setting: left an env file behind"
  passed "start with $setting stops what it started"
done

# ---- a program under Wine: re-run after one crash of Wine itself, never after its own
#   crashes of Wine | program's code | run's code | runs | the output has
run_cases=(
  "0                | 0              | 0          | 1    | -"
  "1                | 0              | 0          | 2    | running it once more"
  "2                | 0              | 139        | 2    | again (exit 139); failing"
  "1                | 5              | 5          | 2    | running it once more"
  "0                | 3              | 3          | 1    | -"
)
for row in "${run_cases[@]}"; do
  IFS='|' read -r crashes code want runs says <<<"$row"
  crashes=$(echo $crashes) code=$(echo $code) want=$(echo $want) runs=$(echo $runs) says=$(echo $says)
  what="run with $crashes crash(es), program exit $code"
  begin; reset_fakes
  out=$(FAKE_CRASHES=$crashes FAKE_RC=$code "$harness" run "$tmp/none" -- prog.exe 2>&1); rc=$?
  [ "$rc" -eq "$want" ] || fail "$what: exit $rc, expected $want; output: $out"
  got=$(wc -l <"$fake/runs")
  [ "$got" -eq "$runs" ] || fail "$what: the program ran $got time(s), expected $runs"
  if [ "$says" = - ]; then
    ! grep -q 'wine-env:' <<<"$out" || fail "$what: unexpected harness message: $out"
  else
    grep -qF "wine-env: prog.exe died of a segmentation fault" <<<"$out" && grep -qF "$says" <<<"$out" ||
      fail "$what: no '$says' in: $out"
  fi
  left=$(alive)
  [ -z "$left" ] || fail "$what: left processes running: $left"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$what: left a private environment behind: $(ls "$TMPDIR")"
  passed "$what"
done

# ---- a run interrupted while its program runs stops the program and its environment
for sig in TERM INT; do
  begin; reset_fakes
  # Job control keeps SIGINT reaching a background job, as it reaches a foreground one.
  set -m
  FAKE_RC=sleep "$harness" run "$tmp/none" -- prog.exe >"$tmp/out" 2>&1 &
  pid=$!
  set +m
  for _ in $(seq 1 100); do [ -s "$fake/program.pid" ] && break; sleep 0.1; done
  [ -s "$fake/program.pid" ] || fail "interrupted run ($sig): the program never started: $(cat "$tmp/out")"
  kill -"$sig" "$pid"
  rc=0; wait "$pid" || rc=$?
  [ "$rc" -ne 0 ] || fail "interrupted run ($sig): reported success"
  left=$(alive)
  [ -z "$left" ] || fail "interrupted run ($sig): left processes running: $left"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "interrupted run ($sig): left a private environment behind"
  passed "a run interrupted by $sig stops its program and its environment"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all wine-env checks passed"
