#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program, putting it at app/store-server.exe: installs what is
# missing, fetches md4c's source from Debian, configures with the MinGW-w64 toolchain (wine runs
# the tests: `cd build-windows && ctest`) and builds.
# Usage: build-windows.sh [--release]
#   default: build-windows/, RelWithDebInfo, with the tests
#   --release: build-windows-release/, Release, the program alone (tools/package-windows.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--release" ]; then
  build="$root/build-windows-release"
  options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
fi
bash "$root/tools/install-deps.sh" --windows
md4c_source=$(bash "$root/tools/fetch-md4c-source.sh" "$root/build-windows/md4c")
cmake -S "$root" -B "$build" -G Ninja "${options[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DMD4C_SOURCE_DIR="$md4c_source" >/dev/null
cmake --build "$build"
