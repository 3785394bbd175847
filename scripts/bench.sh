#!/usr/bin/env bash
# Builds and runs the benchmarks; they print figures and never fail on speed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build >/dev/null
./build/bench/modemclk_bench
./build/bench/line_wait_bench
./build/bench/startup_bench
