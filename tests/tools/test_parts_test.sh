#!/usr/bin/env bash
# tools/test.sh's parts, run in a copy of the tools folder whose setup and dependency
# scripts, and cmake and ctest on PATH, are stand-ins that log their calls: each part
# installs and prepares only what it needs, a full run does everything, failures and
# harness notes reach the summary.
#
#   test_parts_test.sh [TEST_SH]
set -uo pipefail
test_sh=${1:-$(cd "$(dirname "$0")/../.." && pwd)/tools/test.sh}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/test-parts-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

repo=$tmp/repo
mkdir -p "$repo/tools" "$tmp/bin"
cp "$test_sh" "$repo/tools/test.sh"
calls=$tmp/calls
cat >"$repo/tools/setup-debian.sh" <<'SH'
#!/usr/bin/env bash
echo "setup [$*]" >>"$CALLS"
SH
cat >"$repo/tools/build-mingw-deps.sh" <<'SH'
#!/usr/bin/env bash
echo "mingw-deps" >>"$CALLS"
[ "${FAKE_DEPS_FAIL:-}" != 1 ]
SH
# cmake --preset P reports build/P as its build folder; cmake --build succeeds.
cat >"$tmp/bin/cmake" <<'SH'
#!/usr/bin/env bash
echo "cmake $*" >>"$CALLS"
[ "$1" = --preset ] && echo "-- Build files have been written to: $PWD/build/$2"
exit 0
SH
# ctest --preset P: 10 tests, FAKE_FAILED_<P> of them failing; a Wine harness note in
# the win32 log.
cat >"$tmp/bin/ctest" <<'SH'
#!/usr/bin/env bash
echo "ctest $*" >>"$CALLS"
part=$2 var=FAKE_FAILED_$2 failed=${!var:-0}
log=$PWD/build/$part/Testing/Temporary/LastTest.log
mkdir -p "$(dirname "$log")"
{
  echo "1/10 Testing: first_test"
  echo "1/10 Test: first_test"
  echo "Output:"
  echo "[  PASSED  ] 3 tests."
  echo "<end of output>"
  echo "2/10 Testing: sound_tone_xaudio2"
  echo "2/10 Test: sound_tone_xaudio2"
  echo "Output:"
  [ "$part" = win32 ] && echo "wine-env: sound_play.exe died of a segmentation fault in Wine (exit 139); running it once more"
  echo "<end of output>"
} >"$log"
echo "$(( (10 - failed) * 10 ))% tests passed, $failed tests failed out of 10"
[ "$failed" -eq 0 ]
SH
chmod +x "$repo/tools"/*.sh "$tmp/bin"/*
export CALLS=$calls PATH=$tmp/bin:$PATH KORIN_JOBS=8

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# What each choice of parts runs, in order (cmake --build and ctest lines left out).
#   arguments  | steps
cases=(
  "host        | setup [host]; cmake --preset host"
  "win32       | setup [host mingw wine]; mingw-deps; cmake --preset win32"
  "fuzz host   | setup [host clang]; cmake --preset host; cmake --preset fuzz"
  "package    | setup [host mingw wine docs]; mingw-deps; cmake --preset package"
  "-          | setup []; cmake --preset host; cmake --preset host32; cmake --preset tsan; mingw-deps; cmake --preset win32; mingw-deps; cmake --preset package; cmake --preset fuzz"
)
for row in "${cases[@]}"; do
  IFS='|' read -r args want <<<"$row"
  args=$(echo $args) want=$(echo $want)
  [ "$args" = - ] && args=
  : >"$calls"
  # shellcheck disable=SC2086
  out=$("$repo/tools/test.sh" $args 2>&1) || fail "test.sh $args: failed: $out"
  got=$(grep -v -e '^cmake --build' -e '^ctest' "$calls" | paste -sd ';' | sed 's/;/; /g')
  [ "$got" = "$want" ] || fail "test.sh ${args:-(everything)}: ran '$got', expected '$want'"
  [ "$(grep -c '^ctest' "$calls")" -eq "$(grep -c '^cmake --preset' "$calls")" ] ||
    fail "test.sh ${args:-(everything)}: not every part was tested: $(cat "$calls")"
  [ "$(tail -n 1 <<<"$out")" = "tests: $(( 10 * $(grep -c '^ctest' "$calls") )) passed, 0 failed" ] ||
    fail "test.sh ${args:-(everything)}: last line is '$(tail -n 1 <<<"$out")'"
done
[ "$failures" -eq 0 ] && echo "ok: each part installs and prepares what it needs; a full run does everything"

before=$failures
: >"$calls"
out=$(FAKE_FAILED_win32=2 "$repo/tools/test.sh" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "failing tests: reported success"
grep -qx "FAILED: win32" <<<"$out" || fail "failing tests: no 'FAILED: win32' in: $out"
[ "$(tail -n 1 <<<"$out")" = "tests: $(( 10 * $(grep -c '^ctest' "$calls") - 2 )) passed, 2 failed" ] || fail "failing tests: last line is '$(tail -n 1 <<<"$out")'"
grep -q "^  sound_tone_xaudio2: wine-env: sound_play.exe died of a segmentation fault" <<<"$out" ||
  fail "failing tests: the harness note is not shown with its test: $out"
[ "$failures" -eq "$before" ] && echo "ok: failed tests and harness notes reach the summary"

before=$failures
: >"$calls"
out=$(FAKE_DEPS_FAIL=1 "$repo/tools/test.sh" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "failing preparation: reported success"
grep -qx "FAILED: win32 (tools/build-mingw-deps.sh) package (tools/build-mingw-deps.sh)" <<<"$out" ||
  fail "failing preparation: not named: $out"
grep -q -e '^cmake --preset win32' -e '^cmake --preset package' "$calls" && fail "failing preparation: its parts were built anyway"
grep -q '^ctest --preset fuzz' "$calls" || fail "failing preparation: the parts after it did not run"
[ "$failures" -eq "$before" ] && echo "ok: a failed preparation fails its part and the others still run"

before=$failures
out=$("$repo/tools/test.sh" nosuchpart 2>&1); rc=$?
[ "$rc" -eq 2 ] && grep -q "no part 'nosuchpart'" <<<"$out" || fail "unknown part: exit $rc, output: $out"
[ "$failures" -eq "$before" ] && echo "ok: an unknown part is refused"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all test.sh checks passed"
