#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release >/dev/null
cmake --build build/release -j "$(nproc)" --target main_job
export TEZHOME=$PWD/build/release/stage/opt/KVRAtez
export TEZDBMHOME=$PWD/build/release/stage/etc/KVRAtez
exec build/release/bin/tez_run "$@"
