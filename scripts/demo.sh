#!/usr/bin/env bash
# Builds modemclk and runs it as a new user would: in a scratch folder with
# the sample MODEMCLK.CFG, in real time, against the built-in simulated modem
# and time service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" build >/dev/null
scratch=$(mktemp -d)
cp "$root/samples/MODEMCLK.CFG" "$scratch/"
cd "$scratch"
echo "Running in $scratch:"
"$root/build/modemclk" "$@"
