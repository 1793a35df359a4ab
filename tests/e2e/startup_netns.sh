#!/usr/bin/env bash
# Runs the real program on port 80 inside a private network namespace: a temporary project made of
# the repository's app/ folder and a small store, checked through what it prints, its day log and
# a few requests made from inside the same namespace.
# Usage: startup_netns.sh <repository folder>
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
    project="$2"
    ip link set dev lo up

    # A start-up line that cannot be printed ends the program with status 1 and says why: the
    # standard output closed, and a pipe whose reader has gone.
    expect_print_failure() {
        local how="$1" status="$2"
        [ "$status" -eq 1 ] || { echo "standard output $how: status $status"; cat "$project/err.txt"; exit 1; }
        grep -q '^无法输出要访问的网址' "$project/err.txt" || { echo "standard output $how:"; cat "$project/err.txt"; exit 1; }
    }
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$project/app/store-server" >&- 2>"$project/err.txt" || status=$?
    expect_print_failure closed "$status"
    status=0
    python3 - "$project/app/store-server" 2>"$project/err.txt" <<'PY' || status=$?
import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
sys.exit(subprocess.run([sys.argv[1]], stdout=write_end, env=env, timeout=20).returncode)
PY
    expect_print_failure "to a pipe without a reader" "$status"
    rm -rf "$project/商店配置/logs"

    out="$project/out.txt"
    env -u DISPLAY -u WAYLAND_DISPLAY "$project/app/store-server" >"$out" 2>"$project/err.txt" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT

    for _ in $(seq 100); do
        [ "$(wc -l <"$out")" -ge 4 ] && break
        kill -0 "$pid" 2>/dev/null || { echo "the program ended:"; cat "$project/err.txt"; exit 1; }
        sleep 0.1
    done
    expected=$'请访问:\nhttp://localhost/skelvo/readme\nhttp://localhost/support/0_template\nhttp://localhost/'
    [ "$(cat "$out")" = "$expected" ] || { echo "printed lines differ:"; cat "$out"; exit 1; }

    logs=("$project/商店配置/logs"/*.log)
    [ "${#logs[@]}" -eq 1 ] || { echo "expected one day log, found: ${logs[*]}"; exit 1; }
    log="${logs[0]}"
    head_file="$(dirname "$0")/../core/log_head.golden"
    head_size=$(stat -c %s "$head_file")
    [ "$(stat -c %s "$log")" -eq $((head_size + 30)) ] || { echo "log size $(stat -c %s "$log")"; exit 1; }
    cmp -s -n "$head_size" "$log" "$head_file" || { echo "log head differs"; exit 1; }
    record="$(tail -c 30 "$log")"
    [[ "$record" =~ ^[0-9]{8}_[0-9]{6}\|启动商城$'\r'$ ]] || { echo "start record differs: $record"; exit 1; }
    [ "${record:0:8}.log" = "$(basename "$log")" ] || { echo "log named after another date"; exit 1; }

    fetch() { curl -sS --max-time 10 "http://127.0.0.1$1"; }
    [ "$(fetch /e2e_probe.txt)" = "static probe" ] || { echo "static file not served"; exit 1; }
    [ "$(fetch /item/tea/1.jpg)" = "item media" ] || { echo "item media not served"; exit 1; }
    [ "$(fetch /bottom_text)" = "footer" ] || { echo "footer not served"; exit 1; }
    echo "ok: the program started on port 80, logged its start and served"
    exit 0
fi

repo="${1:?usage: startup_netns.sh <repository folder>}"
source "$(dirname "$0")/lib/skip.sh"
[ "$(id -u)" -eq 0 ] || skip "a private network namespace needs root"
{ command -v unshare >/dev/null && unshare -n true 2>/dev/null; } || skip "unshare -n is not available here"
for tool in ip curl python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$repo/app/store-server" ] || { echo "$repo/app/store-server is missing: build first"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
project="$work/project"
mkdir -p "$project"
cp -r "$repo/app" "$project/app"
mkdir -p "$project/app/static_server"
printf 'static probe' >"$project/app/static_server/e2e_probe.txt"

store="$project/商店配置"
mkdir -p "$store/商品列表/tea" "$store/客服列表"
printf '"商城名称" = "E2E"\n' >"$store/基础配置.toml.txt"
printf 'qr' >"$store/店长二维码.jpg"
printf 'ico' >"$store/商店图标.jpg"
printf 'footer' >"$store/底边栏文本.txt"
printf 'item media' >"$store/商品列表/tea/1.jpg"

unshare -n bash "$0" --inside "$project"
