#!/usr/bin/env bash
# A long fuzzing run outside the test suite: every fuzz target (or the named ones) for a
# given time each, a few at a time, on a working corpus that keeps what earlier runs
# found. Each target starts from its seeds (tests/fuzz/corpus/<name>) plus that corpus,
# and its corpus is merged (minimised) afterwards. Prints one line per target:
# executions, coverage (edges and features of the merged corpus), corpus size and
# crashes, and writes the same table to OUT/summary.md. Exits 1 when a target crashed
# (the inputs are kept in OUT/crashes/<name>/).
#
#   tools/fuzz-long.sh [-t SECONDS] [-j PARALLEL] [-o OUT] [TARGET...]
#
#   -t  seconds per target (default 3600, one CPU-hour)
#   -j  targets run at the same time (default 4, or fewer processors)
#   -o  working folder (default build/fuzz-long)
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=3600
parallel=4
out=build/fuzz-long
while getopts "t:j:o:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
cpus=$(nproc 2>/dev/null || echo 2)
[ "$parallel" -le "$cpus" ] || parallel=$cpus
[ "$parallel" -ge 1 ] || parallel=1

echo "==== fuzz: build" >&2
if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j"$(( cpus > 6 ? 6 : cpus ))" >/dev/null; }; then
  echo "fuzz build failed" >&2
  exit 1
fi
bin=build/fuzz/tests/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

mkdir -p "$out/logs" "$out/corpus" "$out/crashes"

run_one() {
  local name=$1 fuzzer=$bin/${1}_fuzz
  local corpus=$out/corpus/$name crashes=$out/crashes/$name log=$out/logs/$name.log
  mkdir -p "$corpus" "$crashes"
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  "$fuzzer" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1
  echo "exit $?" >>"$log"
  # Minimise what this run and earlier ones found into one merged corpus.
  local merged=$out/corpus/$name.merged
  rm -rf "$merged" && mkdir -p "$merged"
  "$fuzzer" -merge=1 "$merged" "$corpus" "${seeds[@]}" >"$out/logs/$name.merge.log" 2>&1
  rm -rf "$corpus" && mv "$merged" "$corpus"
  "$fuzzer" -runs=0 "$corpus" >"$out/logs/$name.cov.log" 2>&1
}

for name in "${targets[@]}"; do
  if [ ! -x "$bin/${name}_fuzz" ]; then
    echo "no fuzz target $name" >&2
    exit 2
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  echo "==== $name: ${seconds}s" >&2
  run_one "$name" &
done
wait

summary=$out/summary.md
crashed=0
{
  echo "| target | executions | exec/s | edges | features | corpus files | crashes |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for name in "${targets[@]}"; do
    log=$out/logs/$name.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$out/logs/$name.cov.log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$out/logs/$name.cov.log" | tail -1 | cut -d' ' -f2)
    files=$(find "$out/corpus/$name" -type f | wc -l)
    crashes=$(find "$out/crashes/$name" -type f | wc -l)
    [ "$crashes" -eq 0 ] || crashed=1
    echo "| $name | ${runs:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | $files | $crashes |"
  done
} >"$summary"
cat "$summary"
if [ "$crashed" -ne 0 ]; then
  echo "crashes: see $out/crashes/ and $out/logs/" >&2
  exit 1
fi
