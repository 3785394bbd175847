#!/usr/bin/env bash
# Runs every fuzz target under libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for SECONDS each (default 60), one after another
# on one core, growing the corpora in fuzz/corpus/<target>/, and prints
# executions, executions per second and coverage per target.
#   scripts/fuzz.sh [seconds] [target...]
# A crashing input is written to fuzz/corpus/<target>/ as crash-<hash> and
# the script exits non-zero; keep the input there once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMODEMCLK_LIBFUZZER=ON -DMODEMCLK_SANITIZE=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(config_reader number calendar dos_clock timecode modem_commands world_file whole_run rfc2217 host_read
           soft_float)
fi
ninja -C "$build" "${targets[@]/#/fuzz_}" >/dev/null
# A quarantine of 16 MB (256 MB by default) still holds everything one input
# frees, so a use after free within an input is caught as before; fresh
# memory for every allocation cost the allocating targets a quarter or more.
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
printf '%-16s %14s %10s %8s %8s %s\n' target executions exec/s cov features result
for t in "${targets[@]}"; do
  log=$build/fuzz_$t.log
  mkdir -p "fuzz/corpus/$t"
  result=ok
  # Longest input each target reads (it passes over longer ones unrun).
  case $t in
    config_reader) max_len=2048 ;;
    number) max_len=400 ;;
    soft_float) max_len=170 ;;  # ten operations
    *) max_len=4096 ;;
  esac
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=$max_len -print_final_stats=1 -timeout=30 \
       -artifact_prefix="fuzz/corpus/$t/" "fuzz/corpus/$t" >"$log" 2>&1; then
    result="FOUND A FAULT: see $log"
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-16s %14s %10s %8s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $status
