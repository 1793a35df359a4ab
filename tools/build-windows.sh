#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program into build-windows/, putting it at app/store-server.exe:
# installs what is missing, fetches md4c's source from Debian, configures with the MinGW-w64
# toolchain (wine runs the tests) and builds. The build type is the first argument (default
# RelWithDebInfo; tools/package-windows.sh builds Release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_type="${1:-RelWithDebInfo}"
build="$root/build-windows"
bash "$root/tools/install-deps.sh" --windows
md4c_source=$(bash "$root/tools/fetch-md4c-source.sh" "$build/md4c")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DMD4C_SOURCE_DIR="$md4c_source" >/dev/null
cmake --build "$build"
