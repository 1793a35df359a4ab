#!/usr/bin/env bash
# One request of 30,000 path parts and 1,000 trailing-dot spellings of one file name against the
# real program (the Linux one, or the Windows one under wine) serving a copy of the sample store
# on port 80 of a private network namespace (root needed). Prints how long the long request and
# another client's request meanwhile take, and the server's memory before and after the spellings.
#
#     bash bench/long_path.sh [program]     # default app/store-server; a .exe runs under wine
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/app/store-server}")"
work="$(mktemp -d)"
mkdir -p "$work/app"
cp "$program" "$work/app/"
cp -r "$root/app/is_static_dir" "$root/app/template" "$root/app/static_server" "$work/app/"
cp -r "$root/商店配置" "$work/"
rm -rf "$work/商店配置/logs"
launcher=()
if [[ "$program" == *.exe ]]; then
  export WINEPREFIX="${WINEPREFIX:-$root/build-windows/wine-prefix}" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winebrowser.exe=d"
  launcher=(wine)
  # wineserver makes the sockets in its own namespace: it must start inside the private one.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
fi
trap '[ ${#launcher[@]} -eq 0 ] || { wineserver -k 2>/dev/null || true; }; rm -rf "$work"' EXIT

export WORK="$work" PROGRAM="$work/app/$(basename "$program")" SCRIPT="$root/bench/long_path.py"
unshare -n env -u DISPLAY -u WAYLAND_DISPLAY bash -c '
  ip link set lo up
  "$@" "$PROGRAM" >"$WORK/server.out" 2>&1 &
  server=$!
  for _ in $(seq 1 600); do
    (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && break
    sleep 0.1
  done
  python3 "$SCRIPT" "$server"
  kill "$server"
  wait "$server" 2>/dev/null || true
' long_path "${launcher[@]}"
