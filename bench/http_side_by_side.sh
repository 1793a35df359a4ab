#!/usr/bin/env bash
# Static files side by side: this server's web layer (bench_static_server_bench) against nginx
# (one worker, sendfile on), both on loopback, both driven by wrk from one thread with 64
# keep-alive connections. Prints requests per second, bandwidth and their ratio for a 4 KiB
# file and a 1 GiB file, and this server's resident memory before and after.
#
#     bash bench/http_side_by_side.sh [build-dir] [seconds]
#
# Ports: OURS_PORT and NGINX_PORT (18081, 18082). Needs nginx and wrk:
# bash tools/install-deps.sh --bench
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-10}"
ours_port="${OURS_PORT:-18081}"
nginx_port="${NGINX_PORT:-18082}"
connections=64
# SERVER_CPU and CLIENT_CPU pin the servers and wrk to cores (taskset), for steadier figures on a
# machine that is otherwise idle.
pin_server=""; pin_client=""
[ -n "${SERVER_CPU:-}" ] && pin_server="taskset -c $SERVER_CPU"
[ -n "${CLIENT_CPU:-}" ] && pin_client="taskset -c $CLIENT_CPU"

for tool in nginx wrk; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run tools/install-deps.sh --bench" >&2; exit 1; }
done
cmake --build "$build" --target bench_static_server_bench >/dev/null
server_bin="$build/bench/bench_static_server_bench"

work="$(mktemp -d)"
ours_pid=""
nginx_pid=""
cleanup() {
  for pid in $ours_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $ours_pid $nginx_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/files" "$work/nginx/logs" "$work/nginx/temp"
chmod 755 "$work" "$work/files"  # nginx's worker runs as an unprivileged user
head -c 4096 /dev/urandom > "$work/files/small.bin"
truncate -s 1G "$work/files/big.bin"  # sparse: both servers read the same zero pages
cat "$work/files/big.bin" > /dev/null  # into the page cache before either server reads it
chmod 644 "$work/files/"*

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
  default_type application/octet-stream;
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

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

wait_for_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

$pin_server "$server_bin" "$work/files" "$ours_port" >/dev/null &
ours_pid=$!
$pin_server nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
wait_for_port "$ours_port"
wait_for_port "$nginx_port"
sleep 0.2
rss_idle=$(rss_kib "$ours_pid")

# Prints "requests_per_second bytes_per_second" for one wrk run.
measure() {
  local url="$1"
  $pin_client wrk -t1 -c"$connections" -d"${seconds}s" --timeout 60s "$url" > "$work/wrk.out"
  if grep -q -e "Non-2xx" -e "Socket errors" "$work/wrk.out"; then
    echo "errors while measuring $url:" >&2
    cat "$work/wrk.out" >&2
  fi
  awk '
    function bytes(v,   n, u) {
      n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
      if (u == "KB") n *= 1024; else if (u == "MB") n *= 1048576; else if (u == "GB") n *= 1073741824
      return n
    }
    /^Requests\/sec:/ { rps = $2 }
    /^Transfer\/sec:/ { bw = bytes($2) }
    END { printf "%.0f %.0f\n", rps, bw }' "$work/wrk.out"
}

printf '%-10s %14s %14s %8s   %14s %14s %8s\n' file "ours req/s" "nginx req/s" ratio "ours MB/s" "nginx MB/s" ratio
for file in small.bin big.bin; do
  # A short warm-up, so page cache and connection set-up do not count.
  $pin_client wrk -t1 -c"$connections" -d1s "http://127.0.0.1:$ours_port/$file" >/dev/null
  $pin_client wrk -t1 -c"$connections" -d1s "http://127.0.0.1:$nginx_port/$file" >/dev/null
  [ "$file" = big.bin ] && rss_before_big=$(rss_kib "$ours_pid")
  read -r ours_rps ours_bw < <(measure "http://127.0.0.1:$ours_port/$file")
  [ "$file" = big.bin ] && rss_after_big=$(rss_kib "$ours_pid")
  read -r nginx_rps nginx_bw < <(measure "http://127.0.0.1:$nginx_port/$file")
  awk -v f="$file" -v orps="$ours_rps" -v nrps="$nginx_rps" -v obw="$ours_bw" -v nbw="$nginx_bw" 'BEGIN {
    printf "%-10s %14.0f %14.0f %8.2f   %14.1f %14.1f %8.2f\n", f, orps, nrps, (nrps ? orps / nrps : 0),
           obw / 1048576, nbw / 1048576, (nbw ? obw / nbw : 0) }'
done
rss_end=$(rss_kib "$ours_pid")

echo
echo "our resident memory (KiB): idle $rss_idle; around the 1 GiB run $rss_before_big -> $rss_after_big" \
     "(growth $((rss_after_big - rss_before_big))); at the end $rss_end"
