#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and AddressSanitizer/UBSan into build-fuzz/, and
# with `run SECONDS [JOBS]` runs them all, JOBS at once (default 8), each for SECONDS, keeping
# corpora and any crashing inputs under build-fuzz/runs/<target>/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/build-fuzz"
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None >/dev/null
cmake --build "$out"

[ "${1:-}" = run ] || exit 0
seconds="${2:?how many seconds each}"
jobs="${3:-8}"
targets=(toml_reader json_text json_bytes number_text url_route http_head request_reader websocket_frame)
run_one() {
    local target="$1" dir="$out/runs/$1"
    mkdir -p "$dir/corpus" "$dir/crashes"
    "$out/fuzz_$target" "$dir/corpus" -max_total_time="$2" -rss_limit_mb=4096 -timeout=10 \
        -artifact_prefix="$dir/crashes/" -print_final_stats=1 >"$dir/log" 2>&1 || true
    echo "$target: $(grep -c . "$dir/log") log lines, $(ls "$dir/crashes" | wc -l) crashing inputs"
}
export -f run_one
export out
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c "run_one {} $seconds"
