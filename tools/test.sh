#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux build first, then the Windows
# build under wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" --browser --windows
bash "$root/tools/build.sh"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")
bash "$root/tools/build-windows.sh"
(cd "$root/build-windows" && ctest --output-on-failure -j "$(nproc)")
