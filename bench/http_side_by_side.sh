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
source "$root/bench/lib.sh"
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

require_tools nginx wrk
cmake --build "$build" --target bench_static_server_bench >/dev/null
server_bin="$build/bench/bench_static_server_bench"

make_work_dir

mkdir -p "$work/files"
chmod 755 "$work" "$work/files"  # nginx's worker runs as an unprivileged user
head -c 4096 /dev/urandom > "$work/files/small.bin"
truncate -s 1G "$work/files/big.bin"  # sparse: both servers read the same zero pages
cat "$work/files/big.bin" > /dev/null  # into the page cache before either server reads it
chmod 644 "$work/files/"*

write_nginx_conf "$nginx_port" "$work/files" application/octet-stream

$pin_server "$server_bin" "$work/files" "$ours_port" >/dev/null &
ours_pid=$!
start_nginx
wait_for_port "$ours_port"
wait_for_port "$nginx_port"
sleep 0.2
rss_idle=$(rss_kib "$ours_pid")

printf '%-10s %14s %14s %8s   %14s %14s %8s\n' file "ours req/s" "nginx req/s" ratio "ours MB/s" "nginx MB/s" ratio
for file in small.bin big.bin; do
  warm_up "http://127.0.0.1:$ours_port/$file" "http://127.0.0.1:$nginx_port/$file"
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
