#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the store server need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libssl-dev libmd4c-dev libicu-dev
  libgtest-dev googletest
)
for option in "$@"; do
  case "$option" in
    --browser)
      # A CJK font, so that screenshots show the Chinese pages as a visitor sees them.
      packages+=(chromium fonts-noto-cjk)
      # The browser cases cut one side's network with a packet filter.
      packages+=(nftables)
      # A Node.js already on the machine (with its own npm) will do: Debian's npm conflicts with it.
      command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
      ;;
    --bench)
      # bench/http_side_by_side.sh: nginx to compare with, wrk to drive both.
      packages+=(nginx-light wrk)
      ;;
    --windows)
      # The Windows build: the MinGW-w64 cross compiler (posix threads), its tools, and wine to
      # run its tests (python3 drives the chat of its end-to-end test and makes the package's zip).
      # md4c is built from Debian's source package by tools/build-windows.sh.
      packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 python3 curl iproute2)
      # The end-to-end test looks for the start-up message box on a virtual X server.
      packages+=(xvfb x11-utils)
      ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
