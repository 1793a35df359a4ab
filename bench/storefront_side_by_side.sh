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

for tool in nginx wrk curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run tools/install-deps.sh --bench" >&2; exit 1; }
done
cmake --build "$build" --target bench_storefront_server >/dev/null
server_bin="$build/bench/bench_storefront_server"

work="$(mktemp -d)"
ours_pid=""
nginx_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The project: the program folder with its templates, and a copy of the sample store.
mkdir -p "$work/project/app" "$work/files/item/$item" "$work/nginx/logs" "$work/nginx/temp"
cp -r "$root/app/template" "$root/app/static_server" "$work/project/app/"
touch "$work/project/app/is_static_dir"
cp -r "$root/商店配置" "$work/project/"
rm -rf "$work/project/商店配置/logs"

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  sendfile on;
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 75s;
  default_type text/html;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/files;
  }
}
CONF

wait_for_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

$pin_server "$server_bin" "$work/project/app/store-server" "$ours_port" >/dev/null &
ours_pid=$!
wait_for_port "$ours_port"

# nginx serves exactly the bytes that our server answers with.
curl -sf "http://127.0.0.1:$ours_port/item/$item/info.json" > "$work/files/item/$item/info.json"
curl -sf "http://127.0.0.1:$ours_port/" > "$work/files/home.html"

$pin_server nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
wait_for_port "$nginx_port"
sleep 0.2

rps() {
  $pin_client wrk -t1 -c"$connections" -d"${seconds}s" --timeout 60s "$1" | awk '/^Requests\/sec:/ { printf "%.0f\n", $2 }'
}

# Runs alternate between the two servers and each server's best run counts, so that a burst of
# other work on the machine weighs on both alike.
rounds=3
printf '%-26s %12s %12s %8s\n' route "ours req/s" "nginx req/s" ratio
while read -r name ours_path nginx_path; do
  $pin_client wrk -t1 -c"$connections" -d1s "http://127.0.0.1:$ours_port$ours_path" >/dev/null
  $pin_client wrk -t1 -c"$connections" -d1s "http://127.0.0.1:$nginx_port$nginx_path" >/dev/null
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
