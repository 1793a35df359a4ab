# shellcheck shell=bash disable=SC2154
# Shell pieces shared by the side-by-side benchmarks against nginx; sourced, not run.
# The caller sets `connections`, `seconds`, `pin_server` and `pin_client` (a taskset prefix or
# empty) before using them.

# Exits with a hint unless every named tool is on PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run tools/install-deps.sh --bench" >&2; exit 1; }
  done
}

ours_pid=""
nginx_pid=""

# Makes the scratch folder $work; when the script ends, the servers started stop and it goes.
make_work_dir() {
  work="$(mktemp -d)"
  trap stop_servers_and_remove_work EXIT
}

stop_servers_and_remove_work() {
  local pid
  for pid in $ours_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $ours_pid $nginx_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# write_nginx_conf PORT ROOT DEFAULT_TYPE: one nginx worker with sendfile, no access log and
# long-lived keep-alive connections, serving the folder ROOT on 127.0.0.1:PORT; its
# configuration, logs and scratch folders go under $work/nginx.
write_nginx_conf() {
  mkdir -p "$work/nginx/logs" "$work/nginx/temp"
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
  default_type $3;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:$1;
    root $2;
  }
}
CONF
}

# Starts nginx with the configuration of write_nginx_conf, in the background ($nginx_pid).
start_nginx() {
  $pin_server nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
  nginx_pid=$!
}

wait_for_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

# Resident memory of a process, in KiB.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# One measured wrk run against URL: one thread, $connections keep-alive connections, $seconds
# seconds; wrk's report on stdout.
run_wrk() {
  $pin_client wrk -t1 -c"$connections" -d"${seconds}s" --timeout 60s "$1"
}

# Prints "requests_per_second bytes_per_second" for one wrk run.
measure() {
  local url="$1"
  run_wrk "$url" > "$work/wrk.out"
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

# A short wrk run against each URL, so that page cache and connection set-up do not count.
warm_up() {
  local url
  for url in "$@"; do
    $pin_client wrk -t1 -c"$connections" -d1s "$url" >/dev/null
  done
}
