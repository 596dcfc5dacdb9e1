#!/bin/bash
# Copy storm at full size: bench/storm.sh [changes] [file MiB]
# 1,000 clipboard changes (default) while a 1 GiB sparse file (default) is
# copied to a simulated drive; every job but the last stops, every job
# thread ends, the storage folder ends with the last job's files only.
# Prints the figures of the run. BUILD=<dir> picks the build (build/hard).
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/tools/deps.sh"
zo_ensure_packages "${ZO_DEPS[@]}" || exit 1
build="${BUILD:-$here/build/hard}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZO_SANITIZE=ON >/dev/null || exit 1
fi
flock /tmp/zo-helper-build.lock cmake --build "$build" -j2 --target tst_hardening >/dev/null || exit 1
start=$(date +%s)
QTEST_FUNCTION_TIMEOUT=3600000 QT_QPA_PLATFORM=offscreen ZO_STORM_CHANGES="${1:-1000}" ZO_STORM_BIG_MB="${2:-1024}" \
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
    "$build/tests/hardening/tst_hardening" clipboardStormDuringCopy -maxwarnings 0 2>&1 |
    grep -E "storm:|^PASS|^FAIL|Loc:|Actual|Expected"
echo "total $(( $(date +%s) - start )) s"
