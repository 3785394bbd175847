#!/usr/bin/env bash
# Runs MODEMCLK.COM in DOSBox against modemclk-world, once for every way out
# of the program, and each case again on the virtual PC (modemclk --fast)
# with the same settings: the two must print the same console bytes, apart
# from clock readings and, through DOSBox's own softmodem, that modem's
# replies. DOSBox runs headless, each run under a time-out; the console
# comes back through redirection and the exit status through an ERRORLEVEL
# chain. Usage: scripts/dosbox_test.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
for f in MODEMCLK.COM DOSCLOCK.COM modemclk-world modemclk; do
  [ -e "$build/$f" ] || { echo "dosbox test: $build/$f is missing (build first)"; exit 1; }
done
command -v dosbox >/dev/null || { echo "dosbox test: dosbox is not installed (scripts/setup.sh)"; exit 1; }

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TZ=UTC
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# A TCP port nobody listens on yet, one per case.
base_port=$(( 20000 + ($$ % 20000) ))

# The world of every case: a fixed UTC start in summer, so the clock check
# knows the date to expect and daylight saving shows.
utc_start="2026-06-15T12:00:00Z"
world_text() {  # $1: extra TOML for the case
  printf '[clock]\nutc_start = "%s"\n[service]\ncall_length_s = 20\n%s\n' "$utc_start" "$1"
}

# MODEMCLK.CFG from its eight values (CR LF line ends).
cfg() { printf '%s\r\n' "$@"; }

# DOS weekday digits (1 = Sunday) of every day but today, for the gate.
today=$(( $(date +%w) + 1 ))
other_days=$(for d in 1 2 3 4 5 6 7; do [ "$d" -ne "$today" ] && printf '%s' "$d"; done)

# One DOSBox run. $1 case dir, $2 serial1 setting, $3 command tail.
run_dosbox() {
  local dir=$1 serial=$2 tail=$3
  cp "$build/MODEMCLK.COM" "$build/DOSCLOCK.COM" "$dir/"
  # The ERRORLEVEL chain: IF ERRORLEVEL n is true for every status >= n.
  {
    printf '@echo off\r\nMODEMCLK.COM %s > OUT.TXT\r\n' "$tail"
    for s in 255 5 4 3 2 1; do printf 'if errorlevel %s goto s%s\r\n' "$s" "$s"; done
    printf 'echo 0 > RC.TXT\r\ngoto clock\r\n'
    for s in 255 5 4 3 2 1; do printf ':s%s\r\necho %s > RC.TXT\r\ngoto clock\r\n' "$s" "$s"; done
    printf ':clock\r\nDOSCLOCK.COM > CLOCK.TXT\r\nexit\r\n'
  } > "$dir/RUN.BAT"
  cat > "$dir/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cputype=386
cycles=fixed 4000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[serial]
serial1=$serial
serial2=disabled
[autoexec]
mount c "$dir"
c:
RUN.BAT
CONF
  timeout 150 dosbox -conf "$dir/dosbox.conf" -noconsole > "$dir/dosbox.log" 2>&1
}

# Console bytes with the clock readings masked: the time-code lines and the
# report's date and time lines carry the moment of the run.
mask_clock() {
  sed -E -e '/^[0-9]{5} [0-9]{2}-[0-9]{2}-[0-9]{2} /s/[0-9]/#/g' \
         -e '/^(UTC|Local)/s/[0-9]/#/g' "$1"
}

# One case. $1 name, $2 mode (softmodem|nullmodem|none), $3 cfg values ("" for
# no file, one value a line), $4 world extra TOML, $5 command tail,
# $6 expected status ("any": whatever the virtual PC gives), $7 a line the
# console must hold.
failed=0
passed=0
case_pids=()
run_case() {
  local name=$1 mode=$2 values=$3 extra=$4 tail=$5 want_status=$6 want_line=$7
  local dir=$work/$name port=$((base_port + ${#case_pids[@]}))
  mkdir -p "$dir/vpc"
  world_text "$extra" > "$dir/world.toml"
  if [ -n "$values" ]; then
    local v=()
    while IFS= read -r line; do v+=("${line//@PORT@/$port}"); done <<< "$values"
    cfg "${v[@]}" > "$dir/MODEMCLK.CFG"
    # The virtual PC dials through its own simulated modem.
    local vv=()
    while IFS= read -r line; do vv+=("${line//127.0.0.1:@PORT@/5551234}"); done <<< "$values"
    cfg "${vv[@]}" > "$dir/vpc/MODEMCLK.CFG"
  fi
  local serial=disabled
  case $mode in
    softmodem)
      "$build/modemclk-world" --tcp="$port" --service --world="$dir/world.toml" --rate=2400 \
        --trace="$dir/world-trace.jsonl" > "$dir/world.out" 2>&1 &
      pids+=($!)
      serial=modem ;;
    nullmodem)
      "$build/modemclk-world" --tcp="$port" --modem --world="$dir/world.toml" --rate=2400 \
        --trace="$dir/world-trace.jsonl" > "$dir/world.out" 2>&1 &
      pids+=($!)
      serial="nullmodem server:127.0.0.1 port:$port transparent:1" ;;
  esac
  (
    # Wait until the world listens before the emulator connects to it.
    if [ "$mode" != none ]; then
      for _ in $(seq 50); do grep -q "on 127.0.0.1" "$dir/world.out" 2>/dev/null && break; sleep 0.1; done
    fi
    run_dosbox "$dir" "$serial" "$tail"
    # The virtual PC's DOS clock starts where DOSBox's does: at the host's
    # local time (the world's UTC stays the fixed one).
    (cd "$dir/vpc" && timeout 60 "$build/modemclk" --fast --world="$dir/world.toml" \
        --start="$(date +%Y-%m-%dT%H:%M:%S)" $tail \
        > console.txt 2> stderr.txt < /dev/null; echo $? > status.txt)
  ) &
  case_pids+=($!)
  case_names+=("$name|$mode|$want_status|$want_line")
}

check_case() {
  local name=$1 mode=$2 want_status=$3 want_line=$4
  local dir=$work/$name ok=1 why=()
  # The exit status is the virtual PC's for the same case: the two machines
  # must agree, and the virtual PC's own tests pin each status down. Only
  # the fatal stop's 255 and the quiet 0 of a day not to call on are fixed
  # here too.
  local got_status vpc_status
  got_status=$(tr -dc 0-9 < "$dir/RC.TXT" 2>/dev/null)
  vpc_status=$(cat "$dir/vpc/status.txt" 2>/dev/null)
  [ "$got_status" = "$vpc_status" ] || { ok=0; why+=("DOSBox exit status '${got_status}', virtual PC '$vpc_status'"); }
  if [ "$want_status" != any ] && [ "$got_status" != "$want_status" ]; then
    ok=0; why+=("exit status '${got_status}', want $want_status")
  fi
  grep -qF "$want_line" "$dir/OUT.TXT" 2>/dev/null || { ok=0; why+=("DOSBox console lacks '$want_line'"); }
  if [ "$mode" = softmodem ]; then
    # DOSBox's softmodem answers in its own words: compare from the call on.
    if ! diff <(mask_clock "$dir/OUT.TXT" | sed -n '/^From NIST/,$p') \
              <(mask_clock "$dir/vpc/console.txt" | sed -n '/^From NIST/,$p') > "$dir/diff.txt"; then
      ok=0; why+=("consoles differ after the call connects")
    fi
  elif ! diff <(mask_clock "$dir/OUT.TXT") <(mask_clock "$dir/vpc/console.txt") > "$dir/diff.txt"; then
    ok=0; why+=("consoles differ")
  fi
  if [ "$name" = set_nullmodem ] || [ "$name" = set_softmodem ]; then
    # 12:00 UTC on 15 June is 08:00 in UTC-5 with daylight saving; the run
    # itself takes well under two minutes.
    local clock
    clock=$(tr -d '\r\n' < "$dir/CLOCK.TXT" 2>/dev/null)
    if [[ ! "$clock" =~ ^2026-06-15\ 08:0[01]: ]]; then
      ok=0; why+=("DOS clock reads '$clock' afterwards, want 2026-06-15 08:00-08:01")
    fi
  fi
  if [ $ok = 1 ]; then
    echo "PASS dosbox $name"
    passed=$((passed + 1))
  else
    echo "FAIL dosbox $name: ${why[*]}"
    for f in OUT.TXT vpc/console.txt diff.txt CLOCK.TXT dosbox.log world.out; do
      [ -e "$dir/$f" ] && { echo "--- $f"; head -c 4000 "$dir/$f"; echo; }
    done
    failed=$((failed + 1))
  fi
}

# The settings of every case: COM1 at 2400 bit/s, five hours behind UTC with
# daylight saving, no exit pause.
settings() {  # $1: the dial line
  printf '1\n0\n2400\nE1V1\n%s\n05:00:00\n1\n0' "$1"
}
dial_world='ATDT127.0.0.1:@PORT@'
case_names=()
run_case set_nullmodem nullmodem "$(settings ATDT5551234)" "" "" 0 "Time and Date have been set"
run_case set_softmodem softmodem "$(settings "$dial_world")" "" "" 0 "Time and Date have been set"
run_case no_settings none "" "" "" any "Can't find MODEMCLK.CFG"
run_case weekday none "$(settings ATDT5551234)" "" "$other_days" 0 "Not specified day. Call not made."
run_case no_modem nullmodem "$(settings ATDT5551234)" $'[modem]\nsilent = true' "" any "No response from modem."
run_case no_answer nullmodem "$(settings ATDT5551234)" $'[modem]\ns7 = 1\n[exchange]\noutcomes = ["no_answer"]' "" any " No Connection - retry 10"
run_case short_settings none $'1\n0\n2400' "" "" 255 "Input past end of file in module MODEMCLK"

for p in "${case_pids[@]}"; do wait "$p"; done
for c in "${case_names[@]}"; do
  IFS='|' read -r name mode want_status want_line <<< "$c"
  check_case "$name" "$mode" "$want_status" "$want_line"
done
echo "dosbox: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
