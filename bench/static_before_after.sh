#!/usr/bin/env bash
# Static files side by side: the web layer of an earlier build against this one, both serving the
# same folder on loopback (bench_static_server_bench), both driven by wrk from one thread with 64
# keep-alive connections, in turns, each one's best of several runs kept. Prints requests per
# second and bandwidth for a 4 KiB file and a 1 GiB file, and the ratio this build / earlier.
#
#     bash bench/static_before_after.sh <earlier-build-dir> [build-dir] [seconds] [rounds]
#
# Ports: BEFORE_PORT and AFTER_PORT (18083, 18084). Needs wrk: bash tools/install-deps.sh --bench
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
before_build="${1:?usage: static_before_after.sh <earlier-build-dir> [build-dir] [seconds] [rounds]}"
after_build="${2:-$root/build}"
seconds="${3:-10}"
rounds="${4:-3}"
before_port="${BEFORE_PORT:-18083}"
after_port="${AFTER_PORT:-18084}"
connections=64
pin_server=""; pin_client=""
[ -n "${SERVER_CPU:-}" ] && pin_server="taskset -c $SERVER_CPU"
[ -n "${CLIENT_CPU:-}" ] && pin_client="taskset -c $CLIENT_CPU"

require_tools wrk
cmake --build "$before_build" --target bench_static_server_bench >/dev/null
cmake --build "$after_build" --target bench_static_server_bench >/dev/null

make_work_dir
mkdir -p "$work/files"
head -c 4096 /dev/urandom > "$work/files/small.bin"
truncate -s 1G "$work/files/big.bin"
cat "$work/files/big.bin" > /dev/null

# lib.sh stops $ours_pid and $nginx_pid when the script ends: the two servers take those names.
$pin_server "$before_build/bench/bench_static_server_bench" "$work/files" "$before_port" >/dev/null &
nginx_pid=$!
$pin_server "$after_build/bench/bench_static_server_bench" "$work/files" "$after_port" >/dev/null &
ours_pid=$!
wait_for_port "$before_port"
wait_for_port "$after_port"

printf '%-10s %14s %14s %8s   %14s %14s %8s\n' file "before req/s" "after req/s" ratio "before MB/s" "after MB/s" ratio
for file in small.bin big.bin; do
  warm_up "http://127.0.0.1:$before_port/$file" "http://127.0.0.1:$after_port/$file"
  best_before_rps=0; best_before_bw=0; best_after_rps=0; best_after_bw=0
  for _ in $(seq 1 "$rounds"); do
    read -r rps bw < <(measure "http://127.0.0.1:$before_port/$file")
    [ "$rps" -gt "$best_before_rps" ] && best_before_rps=$rps
    [ "$bw" -gt "$best_before_bw" ] && best_before_bw=$bw
    read -r rps bw < <(measure "http://127.0.0.1:$after_port/$file")
    [ "$rps" -gt "$best_after_rps" ] && best_after_rps=$rps
    [ "$bw" -gt "$best_after_bw" ] && best_after_bw=$bw
  done
  awk -v f="$file" -v brps="$best_before_rps" -v arps="$best_after_rps" -v bbw="$best_before_bw" -v abw="$best_after_bw" 'BEGIN {
    printf "%-10s %14.0f %14.0f %8.3f   %14.1f %14.1f %8.3f\n", f, brps, arps, (brps ? arps / brps : 0),
           bbw / 1048576, abw / 1048576, (bbw ? abw / bbw : 0) }'
done
