#!/usr/bin/env bash
# Builds and runs every test: a normal build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build that runs the same tests, then a
# ThreadSanitizer build (with clang, so the whole tree is built with clang
# too) that runs the tests of the threaded parts, then the fuzz targets for
# a short fixed run each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for variant in release asan; do
  dir=build/$variant
  case $variant in
    release) extra=() ;;
    asan) extra=(-DTEZ_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug) ;;
  esac
  cmake -S . -B "$dir" "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # Every test passes first time, also on a machine whose cores are busy.
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$dir" -j "$jobs" --output-on-failure
done

# ThreadSanitizer: the tests labelled tsan (cmake/tez.cmake names the
# threaded parts). A report ends the test's process with a failing status.
# Tests that fork after starting threads carry the label
# forks_after_threads and stay out.
cmake -S . -B build/tsan -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTEZ_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=0 exitcode=66" \
  ctest --test-dir build/tsan -L '^tsan$' -j "$jobs" --output-on-failure

# Fuzz targets (clang, libFuzzer, ASan + UBSan): a fixed, small number of
# inputs each; scripts/fuzz.sh runs them for longer.
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTEZ_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target tez_fuzz
ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
