#!/usr/bin/env bash
# One browser case: the real store server runs on a copy of the project inside a private network
# namespace on port 80, and Debian's chromium (driven by playwright-core) runs the checks of
# tests/browser/cases/<case>.mjs against it. A case may restart the server (through the pid file
# below), cut a side's network (inside the namespace the shopper may use 127.0.0.3, whose packets
# nftables can drop), and read the daily log. Screenshots go to tests/browser/output/.
#
# Usage: browser.sh <repository> <case>. Prints "N passed, M failed" last; exits non-zero on a
# failure, and 77 when the machine cannot run browser tests (a failure under CI=true).
set -uo pipefail

repo="$(cd "${1:-$(dirname "$0")/../..}" && pwd)"
case_name="${2:?usage: browser.sh <repository> <case>}"
browser_dir="$repo/tests/browser"
case_file="$browser_dir/cases/$case_name.mjs"

source "$repo/tests/e2e/lib/skip.sh"

fail_early() {
  echo "FAIL $*"
  echo "0 passed, 1 failed"
  exit 1
}

[ -f "$case_file" ] || fail_early "no browser case $case_name"
[ "$(id -u)" -eq 0 ] || skip "a private network namespace needs root"
command -v unshare >/dev/null || skip "unshare is not installed"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"
[ -x /usr/bin/chromium ] || skip "/usr/bin/chromium is not installed (tools/install-deps.sh --browser)"
command -v node >/dev/null && command -v npm >/dev/null || skip "node and npm are not installed"
unshare -n true 2>/dev/null || skip "this machine refuses new network namespaces"

[ -x "$repo/app/store-server" ] || fail_early "app/store-server is missing: run tools/build.sh first"

# The cases start together: one of them installs the test's packages, the others wait for it.
(
  flock 9
  if [ ! -d "$browser_dir/node_modules/playwright-core" ] || [ ! -d "$browser_dir/node_modules/axe-core" ]; then
    (cd "$browser_dir" && npm install --no-audit --no-fund) >"${TMPDIR:-/tmp}/store-npm-install.log" 2>&1 ||
      { cat "${TMPDIR:-/tmp}/store-npm-install.log"; exit 1; }
  fi
) 9>"${TMPDIR:-/tmp}/store-browser-npm.lock" || fail_early "npm install in tests/browser"

# The server runs on a copy, so that its daily log never lands in the repository.
work="$(mktemp -d "${TMPDIR:-/tmp}/store-browser.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -a "$repo/app" "$repo/商店配置" "$work/"
rm -rf "$work/商店配置/logs"

export WORK="$work"
export CASE_FILE="$case_file"
export STORE_DIR="$work/商店配置"
export OUTPUT_DIR="$browser_dir/output"
export SERVER_BIN="$work/app/store-server"
export SERVER_PID_FILE="$work/server.pid"
export SERVER_LOG="$work/server.out"
export BASE_URL="http://localhost"
mkdir -p "$OUTPUT_DIR"

# No graphical session inside: the server opens no browser tabs at start.
unshare -n env -u DISPLAY -u WAYLAND_DISPLAY bash -c '
  ip link set lo up
  "$SERVER_BIN" >"$SERVER_LOG" 2>&1 &
  server=$!
  echo "$server" >"$SERVER_PID_FILE"
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$server" 2>/dev/null; then
    echo "FAIL the store server did not start:"
    cat "$WORK/server.out"
    exit 1
  fi
  timeout 500 node "$CASE_FILE"
  status=$?
  # The case may have started the server again: the pid file names the one that runs now.
  kill "$(cat "$SERVER_PID_FILE")" 2>/dev/null
  wait "$server" 2>/dev/null
  exit $status
' 2>&1 | tee "$work/run.out"
status=${PIPESTATUS[0]}

passed=$(grep -c '^PASS ' "$work/run.out")
failed=$(grep -c '^FAIL ' "$work/run.out")
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "FAIL the browser run ended with status $status"
  failed=1
fi
if [ "$failed" -gt 0 ] && [ -s "$work/server.out" ]; then
  echo "--- server output ---"
  cat "$work/server.out"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
