#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program (Release) into build-windows/, putting it at
# app/store-server.exe: installs what is missing, fetches md4c's source from Debian, configures
# with the MinGW-w64 toolchain (wine runs the tests: `cd build-windows && ctest`) and builds.
# No debug information: nothing here debugs the program under wine, and MinGW builds with it
# take three times as long.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
bash "$root/tools/install-deps.sh" --windows
md4c_source=$(bash "$root/tools/fetch-md4c-source.sh" "$build/md4c")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DMD4C_SOURCE_DIR="$md4c_source" >/dev/null
# wine makes its prefix at its first run, and a 64-bit-only wine then says that wine32 is missing
# and that it failed to open rundll32.exe: expected and harmless. It is made here once, quietly.
prefix="$build/wine-prefix"
if [ ! -f "$prefix/system.reg" ] && command -v wineboot >/dev/null; then
  echo "wine: preparing its prefix $prefix (wine's messages: $build/wineboot.log)"
  WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winebrowser.exe=d" wineboot -i >"$build/wineboot.log" 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w >>"$build/wineboot.log" 2>&1 || true
fi
cmake --build "$build"
