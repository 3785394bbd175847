#!/usr/bin/env bash
# Builds MODEMCLK and passes every test: the unit, device and whole-run tests
# (the normal build also links the real DOS program, MODEMCLK.COM, so nothing
# host-only can creep into the core), the check that set-up installs every
# package whose headers the sources include, MODEMCLK.COM in DOSBox against
# the simulated service, and the tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each phase says how long it took.
phase_start=$SECONDS
phase() {
  echo "   ($(( SECONDS - phase_start )) s)"
  phase_start=$SECONDS
  echo "== $1"
}
echo "== set-up"
bash scripts/setup.sh
jobs=$(nproc)

phase "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

phase "every included header comes from a package set-up installs"
bash scripts/check_deps.sh

phase "MODEMCLK.COM in DOSBox"
bash scripts/dosbox_test.sh build

phase "sanitizers (address, undefined): build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMODEMCLK_SANITIZE=ON >/dev/null
ninja -C build-asan

phase "sanitizers (address, undefined): tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
phase "done"
echo "all tests passed"
