#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan; build/fuzz) and
# runs each for a while, several at a time:
#   scripts/fuzz.sh [seconds] [target...]     (default 120 s, every target)
# Targets are named without the fuzz_ prefix (aout, ini, vcr, ...). What a
# run adds to a target's corpus stays in build/fuzz/tests/fuzz/found/NAME for
# the next run; a crashing input goes to build/fuzz/tests/fuzz/artifacts/NAME
# and the run's log to build/fuzz/tests/fuzz/logs/NAME.log. Ends with status
# 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift $(( $# > 0 ? 1 : 0 ))
jobs=${TEZ_FUZZ_JOBS:-6}
dir=build/fuzz
cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTEZ_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target tez_fuzz
out=$PWD/$dir/tests/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$dir"/bin/fuzz_*; do targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi
mkdir -p "$out/logs"
run() {
  local name=$1
  mkdir -p "$out/found/$name" "$out/artifacts/$name"
  if "$PWD/$dir/bin/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 \
       -max_len=65536 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/artifacts/$name/" \
       "$out/found/$name" "$out/corpus/$name" >"$out/logs/$name.log" 2>&1; then
    echo "fuzz_$name: nothing found in ${seconds} s"
  else
    echo "fuzz_$name: FOUND something, see $out/logs/$name.log and $out/artifacts/$name/"
    return 1
  fi
}
export -f run
export out dir seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}'
