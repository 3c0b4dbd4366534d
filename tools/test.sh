#!/usr/bin/env bash
# Runs the test suite, part by part: installs what the chosen parts need, prepares them,
# then builds and tests each one through its CMake preset. Exits non-zero when any step
# or test fails.
#
#   tools/test.sh                    every part (what CI runs)
#   tools/test.sh host win32         only the named parts, in the table's order
#   tools/test.sh --dry-run [PART..] print the steps instead of running them
#   KORIN_JOBS=N tools/test.sh       build with N jobs (default: the processor count)
set -uo pipefail
cd "$(dirname "$0")/.."

# The parts, in the order a full run takes them. A part is built and tested through the
# CMake preset of its own name; it names the package groups of tools/setup-debian.sh it
# needs, a command to run before its build (or nothing), and how many of its tests run
# at once: "all" processors, "half" of them, or at most N. Under Wine each test program
# owns the screen or the sound sink for a moment, so tests there share fewer processors.
#
#   part   | setup groups    | before the build          | tests at once
PARTS=(
  "host    | host            |                           | all"
  "host32  | host host32     |                           | all"
  "tsan    | host            |                           | all"
  "win32   | host mingw wine | tools/build-mingw-deps.sh | 4"
  "package | host mingw wine docs | tools/build-mingw-deps.sh | 2"
  "fuzz    | host clang      |                           | half"
)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

declare -A P_GROUPS=() P_BEFORE=() P_TESTJOBS=()
ALL_PARTS=()
for row in "${PARTS[@]}"; do
  IFS='|' read -r name groups before testjobs <<<"$row"
  name=$(trim "$name")
  ALL_PARTS+=("$name")
  P_GROUPS[$name]=$(trim "$groups")
  P_BEFORE[$name]=$(trim "$before")
  P_TESTJOBS[$name]=$(trim "$testjobs")
done

dry=0
asked=()
for a in "$@"; do
  case "$a" in
    -n|--dry-run) dry=1 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "test.sh: unknown option $a" >&2; exit 2 ;;
    *)
      [ -n "${P_GROUPS[$a]+set}" ] || { echo "test.sh: no part '$a' (parts: ${ALL_PARTS[*]})" >&2; exit 2; }
      asked+=("$a") ;;
  esac
done

# The chosen parts in the table's order, each once.
parts=()
for p in "${ALL_PARTS[@]}"; do
  if [ ${#asked[@]} -eq 0 ] || printf '%s\n' "${asked[@]}" | grep -qx "$p"; then parts+=("$p"); fi
done

jobs=${KORIN_JOBS:-$(nproc 2>/dev/null || echo 2)}

# run CMD...: runs a step, or prints it on a dry run.
run() {
  if [ "$dry" -eq 1 ]; then echo "+ $*"; return 0; fi
  "$@"
}

# A full run installs every group (the fixture tools too); a chosen set, what it needs.
setup_groups=()
if [ ${#asked[@]} -gt 0 ]; then
  for p in "${parts[@]}"; do
    for g in ${P_GROUPS[$p]}; do
      printf '%s\n' "${setup_groups[@]:-}" | grep -qx "$g" || setup_groups+=("$g")
    done
  done
fi
run ./tools/setup-debian.sh "${setup_groups[@]}" || exit 1

test_jobs() {
  case "$1" in
    all) echo "$jobs" ;;
    half) echo $(( jobs > 2 ? jobs / 2 : 1 )) ;;
    *) echo $(( jobs > $1 ? $1 : jobs )) ;;
  esac
}

# Lines that the harness writes into a test's output for the reader even when the test
# passes (a program run again after Wine itself crashed), with the test's name.
harness_notes() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /^wine-env: / { print "  " name ": " $0 }' "$log"
}

failed=()
passed_total=0
failed_total=0
out=$(mktemp -d "${TMPDIR:-/tmp}/korin-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
for part in "${parts[@]}"; do
  before=${P_BEFORE[$part]}
  if [ -n "$before" ]; then
    echo "==== $part: $before"
    # shellcheck disable=SC2086
    if ! run $before; then failed+=("$part ($before)"); continue; fi
  fi

  echo "==== $part: build"
  if [ "$dry" -eq 1 ]; then
    run cmake --preset "$part"
    run cmake --build --preset "$part" -j"$jobs"
    run ctest --preset "$part" -j"$(test_jobs "${P_TESTJOBS[$part]}")"
    continue
  fi
  if ! cmake --preset "$part" >"$out/$part.configure" 2>&1; then
    tail -n 40 "$out/$part.configure"
    failed+=("$part (configure)")
    continue
  fi
  bindir=$(sed -n 's/^-- Build files have been written to: //p' "$out/$part.configure" | tail -n 1)
  if ! cmake --build --preset "$part" -j"$jobs"; then
    failed+=("$part (build)")
    continue
  fi

  echo "==== $part: test"
  ctest --preset "$part" -j"$(test_jobs "${P_TESTJOBS[$part]}")" | tee "$out/$part.ctest"
  rc=${PIPESTATUS[0]}
  summary=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' "$out/$part.ctest")
  if [ -n "$summary" ]; then
    read -r nf nt <<<"$summary"
    passed_total=$(( passed_total + nt - nf ))
    failed_total=$(( failed_total + nf ))
  fi
  [ "$rc" -eq 0 ] || failed+=("$part")
  if [ -n "$bindir" ]; then
    notes=$(harness_notes "$bindir")
    if [ -n "$notes" ]; then
      echo "==== $part: notes from the Wine harness"
      echo "$notes"
    fi
  fi
done

[ "$dry" -eq 1 ] && exit 0
rc=0
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  rc=1
else
  echo "all tests passed"
fi
echo "tests: $passed_total passed, $failed_total failed"
exit "$rc"
