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
# The tests labelled "waits" spend their time waiting on real time (real
# lines, real-paced runs): they run together after the others, so they take
# about as long as the longest of them and no busy test slows their pace.
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -LE waits
  ctest --test-dir "$1" --output-on-failure -j 8 -L waits
}

phase "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
run_tests build

phase "every included header comes from a package set-up installs"
bash scripts/check_deps.sh

# DOSBox mostly waits on its emulated PC's pace, so it runs while the
# sanitizer build compiles; its output comes when it is done.
phase "MODEMCLK.COM in DOSBox (started), sanitizers (address, undefined): build"
dosbox_log=$(mktemp)
bash scripts/dosbox_test.sh build >"$dosbox_log" 2>&1 &
dosbox_pid=$!
trap 'kill "$dosbox_pid" 2>/dev/null || true; rm -f "$dosbox_log"' EXIT
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMODEMCLK_SANITIZE=ON >/dev/null
ninja -C build-asan

phase "MODEMCLK.COM in DOSBox"
dosbox_status=0
wait "$dosbox_pid" || dosbox_status=$?
cat "$dosbox_log"
if [ "$dosbox_status" -ne 0 ]; then
  echo "MODEMCLK.COM in DOSBox: failed (status $dosbox_status)"
  exit 1
fi

phase "sanitizers (address, undefined): tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
phase "done"
echo "all tests passed"
