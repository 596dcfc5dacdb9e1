#!/bin/bash
# Serial fault table: bench/faults.sh [rounds] [kind...]
# Runs the fault rounds of tests/hardening/tst_faults through zo-devsim, one
# process per fault kind, with the handler's own 15 s retry timer and the USB
# arrival of a device that comes back (ZO_FAULT_REAL_RETRY=1), and prints:
# fault, rounds, crashes, wrong pastes, hangs (rounds that never completed),
# rounds in which a port was closed, median and longest reopen (from the
# device's return to both ports in use again) and median fetch (from the
# write to the package fetched whole on the other side).
# BUILD=<dir> picks the build (default build/hard; configured if missing).
# JOBS=<n> runs that many kinds at once (default 1; the rounds mostly wait).
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/tools/deps.sh"
zo_ensure_packages "${ZO_DEPS[@]}" || exit 1
rounds="${1:-100}"
shift || true
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(drop-byte delay corrupt-header nack-chunk nack-probe answer-short hangup-mid-fetch absent-at-start)
jobs="${JOBS:-1}"
build="${BUILD:-$here/build/hard}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZO_SANITIZE=ON >/dev/null || exit 1
fi
flock /tmp/zo-helper-build.lock cmake --build "$build" -j2 --target tst_faults zo-devsim >/dev/null || exit 1
exe="$build/tests/hardening/tst_faults"
logs="$build/faults"
mkdir -p "$logs"

run_kind() {
    local k="$1"
    QTEST_FUNCTION_TIMEOUT=86400000 QT_QPA_PLATFORM=offscreen ZO_FAULT_ROUNDS="$rounds" ZO_FAULT_REAL_RETRY=1 \
        ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
        "$exe" "faultRounds:$k" -maxwarnings 0 >"$logs/$k.log" 2>&1
    echo $? >"$logs/$k.rc"
}

for k in "${kinds[@]}"; do
    rm -f "$logs/$k.rc"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    run_kind "$k" &
done
wait

fmt() { [ -n "$1" ] && [ "$1" -ge 0 ] && awk "BEGIN{printf \"%.2f\", $1/1000}" || echo "-"; }
printf '%-18s %7s %8s %13s %6s %7s %12s %12s %12s\n' fault rounds crashes "wrong pastes" hangs closed \
    "reopen med" "reopen max" "fetch med"
for k in "${kinds[@]}"; do
    log="$logs/$k.log"
    rc=$(cat "$logs/$k.rc" 2>/dev/null || echo 99)
    line=$(grep "^RESULT $k " "$log")
    crashes=0
    # A crash, a sanitizer report or a process that never printed its result.
    if [ "$rc" -gt 1 ] || [ -z "$line" ] || grep -q "ERROR: AddressSanitizer\|runtime error" "$log"; then
        crashes=1
    fi
    get() { echo "$line" | grep -o " $1=[-0-9]*" | cut -d= -f2; }
    printf '%-18s %7s %8s %13s %6s %7s %12s %12s %12s\n' "$k" "$(get rounds)" "$crashes" "$(get wrong)" \
        "$(get hangs)" "$(get closed)" "$(fmt "$(get reopen_median_ms)")" "$(fmt "$(get reopen_max_ms)")" \
        "$(fmt "$(get fetch_median_ms)")"
    [ "$rc" -eq 0 ] || echo "  $k: exit $rc, see $log"
done
echo "(times in seconds)"
