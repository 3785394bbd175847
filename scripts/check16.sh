#!/usr/bin/env bash
# Compiles every core source for 16-bit real-mode x86, freestanding, as the
# DOS build will: nothing host-only may creep into the core.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=0
count=0
for f in app/*.cpp serial/*.cpp delay/*.cpp; do
  [ -e "$f" ] || continue
  count=$((count + 1))
  if ! g++ -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -Os \
        -I. -Iplatform -c "$f" -o /dev/null; then
    echo "16-bit compile FAILED: $f"
    failed=$((failed + 1))
  fi
done
echo "16-bit core compile: $((count - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
