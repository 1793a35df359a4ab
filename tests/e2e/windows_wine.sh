#!/usr/bin/env bash
# Runs the Windows program (app/store-server.exe) under wine on port 80 inside a private network
# namespace, from a project folder whose path holds Chinese characters, started from an unrelated
# working folder and without a console, on a copy of the sample store. Checks what it prints, the
# day log's head and start record, the pages (the readme and the home page byte for byte like the
# Linux program's, when that is built), a static file with a range and a whole chat with its log
# records.
#
# wineserver serves every wine process of a prefix and creates their sockets in its own network
# namespace: it must start inside the private one. The prefix is the build's own (WINEPREFIX, by
# default build-windows/wine-prefix); its wineserver is ended before and after.
# Usage: windows_wine.sh <repository folder>
set -euo pipefail

fail() { echo "FAIL: $*"; exit 1; }

if [ "${1:-}" = "--inside" ]; then
    project="$2"
    linux_program="$3"
    here="$(cd "$(dirname "$0")" && pwd)"
    ip link set dev lo up
    fetch() { curl -sS --max-time 10 "$@"; }
    wait_for_port() {
        for _ in $(seq 600); do
            fetch -o /dev/null "http://127.0.0.1/" 2>/dev/null && return 0
            kill -0 "$1" 2>/dev/null || return 1
            sleep 0.1
        done
        return 1
    }

    # The Linux program first, on a copy of its own, for the pages to compare with.
    if [ -n "$linux_program" ]; then
        reference="$project/../linux"
        mkdir -p "$reference/app" "$reference/pages"
        cp -r "$project/app/template" "$project/app/static_server" "$project/app/is_static_dir" "$reference/app/"
        cp "$linux_program" "$reference/app/store-server"
        cp -r "$project/商店配置" "$reference/"
        env -u DISPLAY -u WAYLAND_DISPLAY "$reference/app/store-server" >/dev/null 2>&1 &
        linux_pid=$!
        wait_for_port "$linux_pid" || fail "the Linux program did not start"
        for page in /skelvo/readme / /item/tea01/info.json /bottom_text; do
            fetch -o "$reference/pages/$(echo "$page" | tr '/' '_')" "http://127.0.0.1$page"
        done
        kill "$linux_pid"
        wait "$linux_pid" 2>/dev/null || true
    fi

    cd /  # an unrelated working folder: the program finds its folders from its own path
    out="$project/../out.txt"
    started=$(date +%s%N)
    wine "$project/app/store-server.exe" >"$out" 2>"$project/../err.txt" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    wait_for_port "$pid" || { cat "$project/../err.txt"; fail "the program did not start under wine"; }
    echo "serving $(( ($(date +%s%N) - started) / 1000000 )) ms after the start under wine"

    for _ in $(seq 100); do
        [ "$(wc -l <"$out")" -ge 4 ] && break
        sleep 0.1
    done
    printf '请访问:\nhttp://localhost/skelvo/readme\nhttp://localhost/support/0_template\nhttp://localhost/\n' |
        cmp -s - "$out" || { od -c "$out" | head; fail "printed lines differ"; }

    logs=("$project/商店配置/logs"/*.log)
    [ "${#logs[@]}" -eq 1 ] || fail "expected one day log, found: ${logs[*]}"
    log="${logs[0]}"
    head_file="$(dirname "$0")/../core/log_head.golden"
    head_size=$(stat -c %s "$head_file")
    [ "$(stat -c %s "$log")" -eq $((head_size + 30)) ] || fail "log size $(stat -c %s "$log")"
    cmp -s -n "$head_size" "$log" "$head_file" || fail "log head differs"
    record="$(tail -c 30 "$log")"
    [[ "$record" =~ ^[0-9]{8}_[0-9]{6}\|启动商城$'\r'$ ]] || fail "start record differs: $record"
    [ "${record:0:8}.log" = "$(basename "$log")" ] || fail "log named after another date"

    if [ -n "$linux_program" ]; then
        for page in /skelvo/readme / /item/tea01/info.json /bottom_text; do
            fetch "http://127.0.0.1$page" | cmp -s - "$reference/pages/$(echo "$page" | tr '/' '_')" ||
                fail "$page differs from the Linux program's"
        done
    fi
    [ "$(fetch -o /dev/null -w '%{http_code}' http://127.0.0.1/support/0_template)" = 200 ] || fail "support page"

    css="$project/app/static_server/static/store.css"
    part="$(fetch -D "$project/../range-head.txt" -H 'Range: bytes=2-9' http://127.0.0.1/static/store.css)"
    [ "$part" = "$(head -c 10 "$css" | tail -c 8)" ] || fail "the range of a static file differs"
    grep -q $'^HTTP/1.1 206 ' "$project/../range-head.txt" || fail "a range is not answered with 206"
    grep -qi "^Content-Range: bytes 2-9/$(stat -c %s "$css")"$'\r$' "$project/../range-head.txt" || fail "Content-Range"
    [ "$(fetch -o /dev/null -w '%{http_code}' http://127.0.0.1/static/NUL)" = 404 ] || fail "a device name is served"

    # The agent's page and the item's info are read before the chat, as a browser would.
    fetch -o /dev/null http://127.0.0.1/item/tea01/info.json
    chat="$(python3 "$here/chat_client.py" 0_template qingshan-2025 tea01 '什么时候发货')" || fail "chat: $chat"
    grep -q '^agent {"password_status": true, "support_index": "' <<<"$chat" || fail "agent login: $chat"
    grep -q '"item_id": "tea01"' <<<"$chat" || fail "no offer: $chat"
    grep -q 'hi.*下单后 48 小时内从杭州发货' <<<"$chat" || fail "no automatic answer: $chat"
    grep -q '^visitor here$' <<<"$chat" || fail "the reply did not arrive: $chat"
    for _ in $(seq 50); do grep -q '客服发言' "$log" && break; sleep 0.1; done
    records="$(tail -c +530 "$log")"
    for kind in '客服登录\|0_template\|[0-9_]+' '新的对话\|0_template\|[0-9_]+\|[0-9_]+\|tea01' \
                '访客发言\|0_template\|[0-9_]+\|[0-9_]+\|hi' '客服发言\|0_template\|[0-9_]+\|[0-9_]+\|here'; do
        grep -qE "^[0-9]{8}_[0-9]{6}\|$kind"$'\r$' <<<"$records" || fail "no record $kind in the log:"$'\n'"$records"
    done

    # A second start finds port 80 taken: it ends with status 1 at once, prints nothing, says
    # why on its error output and leaves its start record.
    status=0
    timeout 60 wine "$project/app/store-server.exe" >"$project/../second.txt" 2>"$project/../second-err.txt" || status=$?
    [ "$status" -eq 1 ] || fail "a second program on a taken port ended with status $status"
    [ ! -s "$project/../second.txt" ] || fail "the second program printed: $(cat "$project/../second.txt")"
    grep -q '^无法使用端口 80：' "$project/../second-err.txt" || fail "the taken port is not told: $(cat "$project/../second-err.txt")"
    [ "$(grep -c '|启动商城' "$log")" -eq 2 ] || fail "the second start is not logged"

    # Started through a link from a folder without is_static_dir, the program finds its folders
    # beside the file the link names: it gets as far as the taken port.
    mkdir -p "$project/../elsewhere"
    ln -s "$project/app/store-server.exe" "$project/../elsewhere/store-server.exe"
    status=0
    timeout 60 wine "$project/../elsewhere/store-server.exe" >/dev/null 2>"$project/../linked-err.txt" || status=$?
    grep -q '^无法使用端口 80：' "$project/../linked-err.txt" ||
        fail "started through a link (status $status): $(cat "$project/../linked-err.txt")"

    # Without an error output that reaches anyone (as when double-clicked), the report is shown
    # in a message box titled "Skelvo" on the desktop: a virtual X server here, which wine's
    # desktop must be started with, so the wine processes so far are ended first. The program
    # alone in a folder finds no program folder.
    kill "$pid" 2>/dev/null || true
    if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        mkdir -p "$project/../alone"
        cp "$project/app/store-server.exe" "$project/../alone/"
        Xvfb :71 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        for _ in $(seq 50); do DISPLAY=:71 xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
        DISPLAY=:71 wine "$project/../alone/store-server.exe" >/dev/null 2>/dev/null &
        boxed=$!
        shown=""
        for _ in $(seq 300); do
            DISPLAY=:71 xwininfo -root -tree 2>/dev/null | grep -q '"Skelvo": ("store-server.exe"' && { shown=yes; break; }
            kill -0 "$boxed" 2>/dev/null || break
            sleep 0.1
        done
        kill "$boxed" 2>/dev/null || true
        wait "$boxed" 2>/dev/null || true
        kill "$xvfb" 2>/dev/null || true
        [ -n "$shown" ] || fail "no message box titled Skelvo was shown"
    else
        echo "note: Xvfb or xwininfo is missing; the message box is not looked for"
    fi

    kill "$pid" 2>/dev/null || true
    echo "ok: the Windows program served under wine on port 80, logged and chatted; a second one found the port taken and said so; a failed start without an error output showed its message box"
    exit 0
fi

repo="$(cd "${1:?usage: windows_wine.sh <repository folder>}" && pwd)"
source "$(dirname "$0")/lib/skip.sh"
[ "$(id -u)" -eq 0 ] || skip "a private network namespace needs root"
unshare -n true 2>/dev/null || skip "unshare -n is not available here"
for tool in ip curl wine wineserver python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -f "$repo/app/store-server.exe" ] || fail "$repo/app/store-server.exe is missing: build first (tools/build-windows.sh)"

# A program for double-clicking: no console window, and nothing to install beside it.
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
    headers="$(x86_64-w64-mingw32-objdump -p "$repo/app/store-server.exe")"
    grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not a GUI-subsystem program"
    grep -q 'x86-64' <<<"$(x86_64-w64-mingw32-objdump -f "$repo/app/store-server.exe")" || fail "not x86-64"
    for setting in 'level="asInvoker"' '>true</longPathAware>' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'; do
        grep -qaF "$setting" "$repo/app/store-server.exe" || fail "the manifest lacks $setting"
    done
    # Its icon (each image of the .ico) and its version information with the product name.
    python3 - "$repo/app/store-server.exe" "$repo/src/windows/store-server.ico" <<'PY' || fail "icon or version information missing"
import struct, sys
exe, ico = (open(name, "rb").read() for name in sys.argv[1:3])
count = struct.unpack("<H", ico[4:6])[0]
for i in range(count):
    size, offset = struct.unpack("<II", ico[14 + 16 * i:22 + 16 * i])
    assert ico[offset:offset + size] in exe, f"icon image {i}"
for text in ("ProductName", "Skelvo 网店服务器"):
    assert text.encode("utf-16-le") in exe, text
PY
    while read -r dll; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | bcrypt.dll | shell32.dll | ole32.dll | user32.dll) ;;
            *) fail "imports $dll, which is not one of Windows' own DLLs" ;;
        esac
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
fi

export WINEPREFIX="${WINEPREFIX:-$repo/build-windows/wine-prefix}"
export WINEDEBUG=-all
# No Mono or Gecko installers; no browser from wine's shell (the opening fails, as without one).
export WINEDLLOVERRIDES="mscoree,mshtml,winebrowser.exe=d"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

work="$(mktemp -d)"
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; rm -rf "$work"' EXIT
project="$work/我的店铺 1/skelvo"
mkdir -p "$project/app"
cp "$repo/app/store-server.exe" "$repo/app/is_static_dir" "$project/app/"
cp -r "$repo/app/template" "$repo/app/static_server" "$project/app/"
cp -r "$repo/商店配置" "$project/"
rm -rf "$project/商店配置/logs"

linux_program=""
[ -x "$repo/app/store-server" ] && linux_program="$repo/app/store-server"
[ -n "$linux_program" ] || echo "note: the Linux program is not built; the pages are not compared with it"
env -u DISPLAY -u WAYLAND_DISPLAY unshare -n bash "$0" --inside "$project" "$linux_program"
