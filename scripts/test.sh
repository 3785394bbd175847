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

# Work started in the background ends with the script, however it ends.
bg_pids=()
bg_logs=()
cleanup() {
  for p in "${bg_pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  rm -f "${bg_logs[@]}"
}
trap cleanup EXIT
# Starts a command in the background (its own process group), its output
# kept for later; sets bg_pid and bg_log.
start_bg() {
  bg_log=$(mktemp)
  bg_logs+=("$bg_log")
  setsid "$@" >"$bg_log" 2>&1 &
  bg_pid=$!
  bg_pids+=("$bg_pid")
}
# finish_bg PID LOG WHAT: waits for it, prints its output, stops on failure.
finish_bg() {
  local status=0
  wait "$1" || status=$?
  cat "$2"
  if [ "$status" -ne 0 ]; then
    echo "$3: failed (status $status)"
    exit 1
  fi
}

# The tests labelled "waits" wait on real time (real lines, real-paced runs)
# and keep no core busy, so they run beside the busy ones: together they
# take about as long as the longest of them. The correction the real-paced
# runs check stays within milliseconds with both cores compiling.
waits=(ctest --output-on-failure -j 8 -L waits --test-dir)
busy=(ctest --output-on-failure -j "$jobs" -LE waits --test-dir)

phase "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
# This build's waiting tests go on through the next two steps.
start_bg "${waits[@]}" build
waits_pid=$bg_pid waits_log=$bg_log
"${busy[@]}" build

phase "every included header comes from a package set-up installs"
bash scripts/check_deps.sh

# DOSBox mostly waits on its emulated PC's pace too.
phase "MODEMCLK.COM in DOSBox (started), sanitizers (address, undefined): build"
start_bg bash scripts/dosbox_test.sh build
dosbox_pid=$bg_pid dosbox_log=$bg_log
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMODEMCLK_SANITIZE=ON >/dev/null
# DOSBox emulates its PC at a fixed pace in real time: the compiler yields
# the cores to it, so a clock-setting case never starves behind the build.
nice -n 10 ninja -C build-asan

phase "the tests that wait on real time"
finish_bg "$waits_pid" "$waits_log" "the tests that wait on real time"
phase "MODEMCLK.COM in DOSBox"
finish_bg "$dosbox_pid" "$dosbox_log" "MODEMCLK.COM in DOSBox"

phase "sanitizers (address, undefined): tests"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
start_bg "${waits[@]}" build-asan
waits_pid=$bg_pid waits_log=$bg_log
"${busy[@]}" build-asan
finish_bg "$waits_pid" "$waits_log" "the sanitizer build's tests that wait on real time"
phase "done"
echo "all tests passed"
