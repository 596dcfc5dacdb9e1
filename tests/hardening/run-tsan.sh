#!/bin/bash
# The worker tests under ThreadSanitizer: tests/hardening/run-tsan.sh
# Configures build/tsan (-DZO_TSAN=ON), builds the tests of the copy and
# paste workers, the drive list's worker, the serial handler, the fault
# round and the hardening tests and runs them; prints the number of
# reports of each (0 expected).
#
# The distribution's Qt, GLib and glibc are not instrumented: Qt's mutexes
# wait on futexes, so the ordering of queued calls, deferred deletes and
# QThread::wait is invisible to the tool, which then reports Qt's own
# handoffs as races. ignore_noninstrumented_modules=1 makes it ignore the
# memory accesses made inside those libraries; every access made by our
# code is still checked. No suppression is used.
set -u
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/tools/deps.sh"
zo_ensure_packages "${ZO_DEPS[@]}" || exit 1
build="$here/build/tsan"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZO_TSAN=ON -DZO_BUILD_BENCH=OFF >/dev/null || exit 1
fi
tests=(engine/tst_copyworker engine/tst_readbackhasher engine/tst_copygap engine/tst_pasteworker engine/tst_drivelistgap
    winusbhandler/tst_winusbhandler comhandler/tst_comhandler hardening/tst_faults hardening/tst_hardening)
flock /tmp/zo-helper-build.lock cmake --build "$build" -j2 --target zo-devsim \
    $(for t in "${tests[@]}"; do basename "$t"; done) >/dev/null || exit 1
status=0
for t in "${tests[@]}"; do
    log="$build/$(basename "$t").tsan.log"
    QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=0" \
        "$build/tests/$t" -maxwarnings 0 >"$log" 2>&1
    rc=$?
    reports=$(grep -c "WARNING: ThreadSanitizer" "$log")
    printf '%-16s exit %3d  reports %d  (%s)\n' "$(basename "$t")" "$rc" "$reports" "$log"
    [ "$rc" -ne 0 ] || [ "$reports" -ne 0 ] && status=1
done
exit $status
