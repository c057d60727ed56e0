#!/usr/bin/env bash
# Runs one fuzz target from its seed corpus, under CTest for a fixed number
# of runs or from scripts/fuzz.sh for a fixed time:
#   run_fuzzer.sh FUZZER SEEDS WORK ARTIFACTS -runs=N|-max_total_time=S [more libFuzzer options]
# New inputs go to WORK (emptied first), so the build's seeds stay as made;
# a crashing input is kept in ARTIFACTS. The seed of libFuzzer's own random
# choices is fixed, so a run of N inputs is the same run every time.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 artifacts=$4
shift 4
rm -rf "$work"
mkdir -p "$work" "$artifacts"
exec "$fuzzer" -seed=1 -timeout=60 -rss_limit_mb=2560 -max_len=65536 -close_fd_mask=3 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work" "$seeds"
