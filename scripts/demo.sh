#!/usr/bin/env bash
# Builds modemclk and runs it as a new user would: in a scratch folder with
# the sample MODEMCLK.CFG, in real time, against the built-in simulated modem
# and time service. Builds only the program it runs, showing the build's
# progress and any error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
echo "== building modemclk in $root/build"
if ! cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
   ! ninja -C "$root/build" modemclk; then
  echo "demo: the build failed (see above)" >&2
  exit 1
fi
echo "== the program is $root/build/modemclk"
scratch=$(mktemp -d)
cp "$root/samples/MODEMCLK.CFG" "$scratch/"
cd "$scratch"
echo "== running it in $scratch:"
exec "$root/build/modemclk" "$@"
