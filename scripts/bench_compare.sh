#!/usr/bin/env bash
# The virtual PC's speed against an earlier commit's, as ratios measured in
# one run: builds that commit's benchmark in a scratch worktree, then runs
# its virtual-pacing figures and this tree's in turn, three times each, and
# prints each run's best figure (simulated seconds per host CPU second,
# measured inside the process, start-up apart) from both and their ratio.
#   scripts/bench_compare.sh [COMMIT]   (default 7861b2f^, before the fuzz
#                                        targets, the sweep and the speed work)
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-7861b2f^}
scratch=$(mktemp -d)
cleanup() {
  git worktree remove --force "$scratch/src" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
git worktree add --detach "$scratch/src" "$base" >/dev/null 2>&1
cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$scratch/build" modemclk_bench >/dev/null
bash scripts/build.sh build >/dev/null

# The earlier benchmark's virtual-pacing lines. It goes on to its
# real-paced figures, which take minutes: it is stopped once it has given
# the two virtual ones.
base_lines() {
  local out=$scratch/base.out
  stdbuf -oL "$scratch/build/bench/modemclk_bench" >"$out" 2>/dev/null &
  local pid=$!
  for _ in $(seq 600); do
    grep -q "clock-setting run" "$out" && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep "^virtual pacing" "$out"
}
# The figure with idle hints where the run gives both.
figure() {  # $1 lines, $2 which run
  grep "$2" <<<"$1" | sed -n 's/.*= \([0-9]*\) simulated s per CPU s.*/\1/p' | head -1
}
declare -A best_base best_now
runs=("10 unanswered dials" "clock-setting run")
for round in 1 2 3; do
  old=$(base_lines)
  new=$(./build/bench/modemclk_bench virtual | grep "^virtual pacing")
  for r in "${runs[@]}"; do
    b=$(figure "$old" "$r"); n=$(figure "$new" "$r")
    [ "${b:-0}" -gt "${best_base[$r]:-0}" ] && best_base[$r]=$b
    [ "${n:-0}" -gt "${best_now[$r]:-0}" ] && best_now[$r]=$n
  done
done
echo "virtual pacing, simulated s per host CPU s (best of 3, in turn): $(git rev-parse --short "$base") -> $(git rev-parse --short HEAD)"
for r in "${runs[@]}"; do
  printf '  %-22s %10s -> %10s  (x%s)\n' "$r" "${best_base[$r]}" "${best_now[$r]}" \
    "$(awk -v a="${best_base[$r]}" -v b="${best_now[$r]}" 'BEGIN{printf "%.1f", b/a}')"
done
