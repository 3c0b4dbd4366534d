#!/usr/bin/env bash
# Smoke run of one fuzz target: FUZZER WORK_DIR SEED_DIR SECONDS
set -euo pipefail
fuzzer=$1 work=$2 seeds=$3 seconds=$4
mkdir -p "$work"
args=("$work")
[ -d "$seeds" ] && args+=("$seeds")
exec "$fuzzer" "${args[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
