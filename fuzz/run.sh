#!/bin/bash
# Builds the fuzz preset and runs every libFuzzer target for SECONDS each on a copy of its seed
# corpus (build/fuzz-work/<target>), one summary line per target. Exits 1 when any target
# found a crash, leak, timeout or out-of-memory case; the inputs are in
# build/fuzz-work/<target>/artifacts/.
#   fuzz/run.sh SECONDS [--no-build] [target ...]     (targets without the _fuzzer suffix)
set -euo pipefail

usage() { echo "usage: $0 SECONDS [--no-build] [target ...]" >&2; exit 2; }
[[ $# -ge 1 && $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || usage
seconds=$1
shift
build=1
if [[ ${1:-} == --no-build ]]; then
    build=0
    shift
fi

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
all=(convert_portable bridge_portable exif_orientation load_package uuid_parse lossy_utf8
     http_request jpeg_preview app_paths)
if [[ $# -gt 0 ]]; then targets=("$@"); else targets=("${all[@]}"); fi

# Longest input per target: big enough for the seeds, small enough to keep each run quick.
max_len() {
    case $1 in
        convert_portable | bridge_portable | jpeg_preview) echo 65536 ;;
        load_package | http_request) echo 16384 ;;
        uuid_parse) echo 256 ;;
        *) echo 4096 ;;
    esac
}

if [[ $build == 1 ]]; then
    [[ -f build/fuzz/CMakeCache.txt ]] || cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz >/dev/null
fi

status=0
for target in "${targets[@]}"; do
    binary=build/fuzz/fuzz/${target}_fuzzer
    seeds=fuzz/corpus/$target
    [[ -x $binary && -d $seeds ]] || { echo "$target: no such fuzzer or seed corpus" >&2; exit 2; }
    work=build/fuzz-work/$target
    rm -rf "$work"
    mkdir -p "$work/artifacts"
    cp -r "$seeds" "$work/corpus"
    log=$work/log
    set +e
    # A timeout means a hang, not a slow legal image: the largest images the program accepts
    # take about 12 s through the sanitizers here, more on a busy machine.
    "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -max_len="$(max_len "$target")" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1
    code=$?
    set -e
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov_start=$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$log" | head -1)
    cov_end=$(sed -n 's/^#[0-9]*.* cov: \([0-9]*\).*/\1/p' "$log" | tail -1)
    corpus=$(find "$work/corpus" -type f | wc -l)
    findings=$(find "$work/artifacts" -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    seed_count=$(find "$seeds" -type f | wc -l)
    if [[ $code -ne 0 && $findings -eq 0 ]]; then findings=1; fi  # died without an artifact
    printf '%-17s %9s execs %6s/s  cov %s -> %s (+%s)  corpus %s -> %s  findings %s\n' \
        "$target" "${execs:-0}" "${rate:-0}" "${cov_start:-?}" "${cov_end:-?}" \
        "$(( ${cov_end:-0} - ${cov_start:-0} ))" "$seed_count" "$corpus" "$findings"
    if [[ $findings -ne 0 ]]; then
        status=1
        grep -a -m4 -E 'ERROR: |runtime error|ALARM|out-of-memory|Test unit written to' "$log" |
            sed 's/^/    /' || true
        echo "    log: $log"
    fi
done
exit $status
