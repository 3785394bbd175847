#!/usr/bin/env bash
# Checks that every header the sources include with <...> comes from a Debian
# package that scripts/setup.sh installs, or from one those packages pull in
# (the C and C++ libraries come with g++). A header from a package installed
# here by hand builds on this machine and fails on a fresh one; this catches
# it before a new user does.
set -uo pipefail
cd "$(dirname "$0")/.."

# The package list, as setup.sh names it.
mapfile -t named < <(sed -n '/^packages=(/,/)/p' scripts/setup.sh | tr -d '()' | sed 's/packages=//' |
  tr ' ' '\n' | grep -v '^$')
# Everything those packages depend on, recursively (installed ones only).
allowed=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${named[@]}" 2>/dev/null | grep -v '^ ' | sed 's/:.*//' | sort -u)

failed=0
declare -A header_of
while read -r header; do
  [ -n "$header" ] || continue
  # The file the compiler finds for it: the first dependency it lists after
  # the predefinitions it always reads.
  path=$(printf '#include <%s>\n' "$header" |
    g++ -std=c++20 -I. -Iplatform -M -x c++ - 2>/dev/null |
    tr ' \\' '\n\n' | grep -v -e '^$' -e '^-:$' -e '^-$' -e '/stdc-predef.h$' | head -n 1)
  if [ -z "$path" ]; then
    echo "dependency check: <$header> is not found by the compiler"
    failed=$((failed + 1))
    continue
  fi
  header_of[$(realpath -s "$path")]=$header
done < <(git ls-files '*.cpp' '*.h' '*.hpp' | xargs grep -h '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' |
  sed 's/.*<\(.*\)>.*/\1/' | sort -u)

# One dpkg query for all of them: "package[, package...]: path".
declare -A owner_of
while IFS= read -r line; do
  owner_of[${line#*: }]=$(sed 's/[:,].*//' <<<"${line%%: *}")
done < <(dpkg -S "${!header_of[@]}" 2>/dev/null)
for path in "${!header_of[@]}"; do
  header=${header_of[$path]}
  owner=${owner_of[$path]:-}
  if [ -z "$owner" ]; then
    echo "dependency check: <$header> ($path) belongs to no Debian package"
    failed=$((failed + 1))
  elif ! grep -qx "$owner" <<<"$allowed"; then
    echo "dependency check: <$header> comes from $owner, which scripts/setup.sh does not install"
    failed=$((failed + 1))
  fi
done
echo "dependency check: ${#header_of[@]} headers, $failed not installed by scripts/setup.sh"
[ "$failed" -eq 0 ]
