#!/bin/bash
# Serial fault table: bench/faults.sh [rounds] [kind...]
# Runs the fault rounds of tests/hardening/tst_faults through zo-devsim, one
# process per fault kind, with the handler's own 15 s retry timer
# (ZO_FAULT_REAL_RETRY=1), and prints: fault, rounds, crashes, wrong pastes,
# hangs (rounds that never completed), median and longest recovery (from the
# end of the fault to the package fetched on the port in use again).
# BUILD=<dir> picks the build (default build/hard; configured if missing).
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-100}"
shift || true
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(drop-byte delay corrupt-header nack-chunk nack-probe answer-short hangup-mid-fetch absent-at-start)
build="${BUILD:-$here/build/hard}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZO_SANITIZE=ON >/dev/null || exit 1
fi
flock /tmp/zo-helper-build.lock cmake --build "$build" -j2 --target tst_faults zo-devsim >/dev/null || exit 1
exe="$build/tests/hardening/tst_faults"
logs="$build/faults"
mkdir -p "$logs"

printf '%-18s %7s %8s %13s %6s %11s %9s\n' fault rounds crashes "wrong pastes" hangs "median (s)" "max (s)"
for k in "${kinds[@]}"; do
    log="$logs/$k.log"
    QTEST_FUNCTION_TIMEOUT=86400000 QT_QPA_PLATFORM=offscreen ZO_FAULT_ROUNDS="$rounds" ZO_FAULT_REAL_RETRY=1 \
        ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
        "$exe" "faultRounds:$k" -maxwarnings 0 >"$log" 2>&1
    rc=$?
    line=$(grep "^RESULT $k " "$log")
    crashes=0
    # A crash, a sanitizer report or a process that never printed its result.
    if [ $rc -gt 1 ] || [ -z "$line" ] || grep -q "ERROR: AddressSanitizer\|runtime error" "$log"; then
        crashes=1
    fi
    get() { echo "$line" | grep -o "$1=[-0-9]*" | cut -d= -f2; }
    done_rounds=$(get rounds); wrong=$(get wrong); hangs=$(get hangs)
    med=$(get median_ms); max=$(get max_ms)
    fmt() { [ -n "$1" ] && [ "$1" -ge 0 ] && awk "BEGIN{printf \"%.2f\", $1/1000}" || echo "-"; }
    printf '%-18s %7s %8s %13s %6s %11s %9s\n' "$k" "${done_rounds:-0}" "$crashes" "${wrong:-?}" "${hangs:-?}" \
        "$(fmt "${med:-}")" "$(fmt "${max:-}")"
done
