#!/bin/bash
# Runs the libFuzzer targets: bench/fuzz.sh [seconds per target] [target...]
# Builds them (clang, ASan + UBSan, libFuzzer) in build/fuzz, fuzzes each
# target for the given time (default 60 s) at low priority, two at a time,
# starting from the seed corpus in fuzz/corpus/<target>. New inputs go to
# build/fuzz/work/<target>, crashes to build/fuzz/artifacts/<target>/; each
# target's log is build/fuzz/<target>.log. Prints executions and coverage.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/tools/deps.sh"
zo_ensure_packages "${ZO_DEPS[@]}" "${ZO_FUZZ_DEPS[@]}" || exit 1
secs="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_paste fuzz_package fuzz_serial fuzz_config fuzz_record fuzz_hashes fuzz_policy)
build="$here/build/fuzz"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DZO_FUZZ=ON -DZO_SANITIZE=ON \
        -DZO_BUILD_TESTS=OFF -DZO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
flock /tmp/zo-helper-build.lock cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null || exit 1

run_one() {
    local t="$1"
    mkdir -p "$build/work/$t" "$build/artifacts/$t"
    # The seeds are copied into the working corpus: new inputs never land in
    # the repository's corpus (fork mode writes into every folder it reads).
    cp -n "$here/fuzz/corpus/$t"/* "$build/work/$t/"
    # Scratch files (drive, settings) in memory: the settings store syncs
    # its file to disk on every write.
    local scratch="/dev/shm/zo-fuzz-$t-$$"
    mkdir -p "$scratch"
    # Qt keeps caches that grow while these two run (settings files, MIME
    # formats): a leak check after every input costs ten times the input
    # itself. The JSON readers meet Qt's own leak on malformed documents
    # (lsan.supp) at once. Their leaks are checked at exit by the corpus
    # regression.
    local leaks=1
    case "$t" in fuzz_paste|fuzz_config|fuzz_record|fuzz_hashes) leaks=0 ;; esac
    # The configuration target runs in one process like the others: the
    # "@Variant(...)" values that made Qt's settings parser run out of memory
    # are kept aside before it reads the file (regress_variant_list_*), and
    # its memory stays flat over millions of inputs.
    ( cd "$build/fuzz" && TMPDIR="$scratch" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="detect_leaks=$leaks" \
        nice -n 19 "./$t" -max_total_time="$secs" -detect_leaks=$leaks \
        -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t/" "$build/work/$t" \
        >"$build/$t.log" 2>&1 )
    rm -rf "$scratch"
}

pids=()
for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge 2 ]; then
        wait "${pids[0]}"
        pids=("${pids[@]:1}")
    fi
done
wait

printf '%-12s %12s %8s %8s %10s %s\n' target executions cov ft "corpus" crashes
for t in "${targets[@]}"; do
    log="$build/$t.log"
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    # Fork mode reports its executions on its progress lines only.
    [ -z "$runs" ] && runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(echo "$last" | grep -o 'cov: [0-9]*' | awk '{print $2}')
    ft=$(echo "$last" | grep -o 'ft: [0-9]*' | awk '{print $2}')
    corp=$(echo "$last" | grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' | awk '{print $2}')
    crashes=$(ls "$build/artifacts/$t" 2>/dev/null | wc -l)
    printf '%-12s %12s %8s %8s %10s %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$crashes"
done
