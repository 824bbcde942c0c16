#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz, runs each for SECONDS (default 600)
# on its saved corpus, merges the new interesting inputs into tests/data/fuzz/<target>/ and
# prints executions and findings per target.
#   tools/fuzz.sh [SECONDS] [TARGET...]
# JOBS (default 1) targets run at the same time; BUILD_DIR overrides build/fuzz.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(kiss_reader text_log aircraft_register settings tle aircraft_database range_time sharing)
jobs=${JOBS:-1}
build=${BUILD_DIR:-$root/build/fuzz}
corpus_root=$root/tests/data/fuzz

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DKESTRIN_FUZZ=ON -DKESTRIN_SANITIZE=ON \
    -DKESTRIN_BUILD_GUI=OFF -DKESTRIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

run_target() {
    local target=$1
    local work=$build/run/$target
    rm -rf "$work"
    mkdir -p "$work/new" "$work/artifacts" "$corpus_root/$target"
    # New inputs go to a scratch folder; the saved corpus is only read.
    (cd "$work" && "$build/fuzz/fuzz_$target" "$work/new" "$corpus_root/$target" \
        -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/log" 2>&1) || true
    # Keep the saved corpus small: only the new inputs that add coverage join it.
    "$build/fuzz/fuzz_$target" -merge=1 -max_len=8192 "$corpus_root/$target" "$work/new" \
        >"$work/merge.log" 2>&1 || true
    cp "$work/artifacts"/* "$corpus_root/$target/" 2>/dev/null || true
}

pids=()
for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

for target in "${targets[@]}"; do
    log=$build/run/$target/log
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    findings=$(ls "$build/run/$target/artifacts" | wc -l)
    files=$(ls "$corpus_root/$target" | wc -l)
    size=$(du -sk "$corpus_root/$target" | cut -f1)
    echo "$target: ${execs} executions, ${speed}/s, ${findings} findings, corpus ${files} files ${size} KB"
    ls "$build/run/$target/artifacts" | sed 's/^/  finding: /'
done
