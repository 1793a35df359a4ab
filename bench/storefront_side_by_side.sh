#!/usr/bin/env bash
# The storefront side by side with nginx: an item's info JSON (read, digested and answered from the
# cache at every request) and the home page, against nginx (one worker, sendfile on) serving the
# same bytes as static files. Both on loopback, both driven by wrk from one thread with 64
# keep-alive connections. Prints requests per second (best of three alternating runs) and their
# ratio.
#
#     bash bench/storefront_side_by_side.sh [build-dir] [seconds]
#
# Uses the sample store of the repository (copied to a temporary project folder). Ports: OURS_PORT
# and NGINX_PORT (18191, 18192); as root, `unshare -n` gives the run a loopback of its own.
# Needs nginx and wrk: bash tools/install-deps.sh --bench
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build="${1:-$root/build}"
seconds="${2:-10}"
ours_port="${OURS_PORT:-18191}"
nginx_port="${NGINX_PORT:-18192}"
connections=64
# Each server on a core of its own, the load generator on another, when taskset is there.
pin_server=""; pin_client=""
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then
  pin_server="taskset -c 2"; pin_client="taskset -c 3"
fi
item="$(ls "$root/商店配置/商品列表" | head -n 1)"

require_tools nginx wrk curl
cmake --build "$build" --target bench_storefront_server >/dev/null
server_bin="$build/bench/bench_storefront_server"

make_work_dir

# The project: the program folder with its templates, and a copy of the sample store.
mkdir -p "$work/project/app" "$work/files/item/$item"
cp -r "$root/app/template" "$root/app/static_server" "$work/project/app/"
touch "$work/project/app/is_static_dir"
cp -r "$root/商店配置" "$work/project/"
rm -rf "$work/project/商店配置/logs"

write_nginx_conf "$nginx_port" "$work/files" text/html

$pin_server "$server_bin" "$work/project/app/store-server" "$ours_port" >/dev/null &
ours_pid=$!
wait_for_port "$ours_port"

# nginx serves exactly the bytes that our server answers with.
curl -sf "http://127.0.0.1:$ours_port/item/$item/info.json" > "$work/files/item/$item/info.json"
curl -sf "http://127.0.0.1:$ours_port/" > "$work/files/home.html"

start_nginx
wait_for_port "$nginx_port"
sleep 0.2

rps() {
  run_wrk "$1" | awk '/^Requests\/sec:/ { printf "%.0f\n", $2 }'
}

# Runs alternate between the two servers and each server's best run counts, so that a burst of
# other work on the machine weighs on both alike.
rounds=3
printf '%-26s %12s %12s %8s\n' route "ours req/s" "nginx req/s" ratio
while read -r name ours_path nginx_path; do
  warm_up "http://127.0.0.1:$ours_port$ours_path" "http://127.0.0.1:$nginx_port$nginx_path"
  ours=0; theirs=0
  for _ in $(seq 1 "$rounds"); do
    o=$(rps "http://127.0.0.1:$ours_port$ours_path"); [ "$o" -gt "$ours" ] && ours=$o
    t=$(rps "http://127.0.0.1:$nginx_port$nginx_path"); [ "$t" -gt "$theirs" ] && theirs=$t
  done
  awk -v n="$name" -v o="$ours" -v t="$theirs" 'BEGIN { printf "%-26s %12.0f %12.0f %8.2f\n", n, o, t, (t ? o / t : 0) }'
done <<ROUTES
/item/$item/info.json /item/$item/info.json /item/$item/info.json
/ / /home.html
ROUTES
echo "(best of $rounds alternating runs of ${seconds}s each; targets: info.json at 0.80 of nginx or better, / at 1.00 or better)"
