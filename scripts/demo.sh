#!/usr/bin/env bash
# Builds modemclk and runs it as a new user would: in a scratch folder with
# the sample MODEMCLK.CFG, in real time, against the built-in simulated modem
# and time service. Builds what `cmake --install build` installs (modemclk,
# modemclk-world, MODEMCLK.COM and DOSCLOCK.COM), showing the build's
# progress and any error. MODEMCLK_BUILD_DIR names another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build=${MODEMCLK_BUILD_DIR:-$root/build}
echo "== building modemclk in $build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
   ! ninja -C "$build" modemclk_install_set; then
  echo "demo: the build failed (see above)" >&2
  exit 1
fi
echo "== the program is $build/modemclk (cmake --install $build installs it)"
scratch=$(mktemp -d)
cp "$root/samples/MODEMCLK.CFG" "$scratch/"
cd "$scratch"
echo "== running it in $scratch:"
exec "$build/modemclk" "$@"
