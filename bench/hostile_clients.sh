#!/usr/bin/env bash
# Hostile clients against the real program (with the app folder beside it): a copy of the sample store served on port 80 inside
# a private network namespace (root needed), attacked by hostile_clients.py. Prints what each
# attack costs the server: resident memory, how long another client waits, what a smuggled
# request gets.
#
#     bash bench/hostile_clients.sh [program] [attack ...]    # defaults: app/store-server, all
#
# SERVER_NOFILE: the server's limit of open descriptors (e.g. 20000 for the descriptors attack).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/app/store-server}")"
shift || true
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -a "$(dirname "$program")" "$work/app"
cp -a "$root/商店配置" "$work/"
rm -rf "$work/商店配置/logs"
# The chat attacks log in as the sample agent with this password.
agent="$work/商店配置/客服列表/0_template/info.toml.txt"
sed -i '/^"客服密码"/d' "$agent"
echo '"客服密码" = "bench"' >>"$agent"

export WORK="$work" SCRIPT="$root/bench/hostile_clients.py" SERVER_NOFILE="${SERVER_NOFILE:-}"
unshare -n env -u DISPLAY -u WAYLAND_DISPLAY bash -c '
  ip link set lo up
  limit=()
  [ -n "$SERVER_NOFILE" ] && limit=(prlimit --nofile="$SERVER_NOFILE:$SERVER_NOFILE")
  "${limit[@]}" "$WORK/app/store-server" >"$WORK/server.out" 2>&1 &
  server=$!
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && break
    sleep 0.1
  done
  python3 "$SCRIPT" "$server" "$@"
  kill "$server"
  wait "$server" 2>/dev/null || true
' hostile "$@"
