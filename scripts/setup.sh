#!/usr/bin/env bash
# Installs what building and testing MODEMCLK needs (Debian packages).
set -euo pipefail
packages=(cmake ninja-build g++ gcc-multilib g++-multilib libgtest-dev libgmock-dev
          libbenchmark-dev libtomlplusplus-dev dosbox)
# The fuzz targets' compiler and its libFuzzer runtime (scripts/fuzz.sh).
packages+=(clang libclang-rt-14-dev)
# Real lines in the tests: the RFC 2217 servers (pyserial's, ser2net). The
# log plot (scripts/plot_log.py) needs only Python's standard library.
packages+=(python3 python3-serial ser2net)
# The manual pages, read by the tests with man -l.
packages+=(man-db groff-base)
# Time zones the host-clock tests name (TZ=America/New_York and others).
packages+=(tzdata)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
