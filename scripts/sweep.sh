#!/usr/bin/env bash
# Whole runs of the program against N seeded faulty worlds (default 100000),
# spread over every core in separate processes; prints a table of how they
# ended and writes a world file for every seed that broke an invariant to
# sweep-failures/ (with the sweep's MODEMCLK.CFG, to replay with modemclk).
#   scripts/sweep.sh [N] [--first=S] [--jobs=J] [--out=DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build >/dev/null
exec ./build/tests/modemclk_sweep "$@"
