#!/usr/bin/env bash
# Builds MODEMCLK and passes every test: the unit, device and whole-run tests
# (the normal build also links the real DOS program, MODEMCLK.COM, so nothing
# host-only can creep into the core), the check that set-up installs every
# package whose headers the sources include, MODEMCLK.COM in DOSBox against
# the simulated service, and the tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== every included header comes from a package set-up installs"
bash scripts/check_deps.sh

echo "== MODEMCLK.COM in DOSBox"
bash scripts/dosbox_test.sh build

echo "== sanitizers (address, undefined)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMODEMCLK_SANITIZE=ON >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
echo "all tests passed"
