#!/usr/bin/env bash
# Runs one Windows test program under Wine, on its own Xvfb display, in a fresh
# copy of a Wine prefix that is made once under the build folder.
#   wine-test.sh [--qtest] <prefix template> <Qt bin folder> <program.exe> [arguments...]
# --qtest: a Qt Test program; its report is written to a file and printed
# (under Wine a console program's standard output does not reach CTest).
# Exit code: the program's; 77 (skipped) when Wine cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qtest=0
if [ "${1:-}" = --qtest ]; then
    qtest=1
    shift
fi
. "$here/wine-env.sh"
template=$1
qtbin=$2
program=$3
shift 3

zo_wine_check || exit 77
if ! zo_wine_template "$template"; then
    echo "Windows tests skipped: wineboot could not make a Wine prefix in $template"
    exit 77
fi
run=$(mktemp -d "$template-run.XXXXXX")
cleanup() {
    WINEPREFIX=$run/prefix wineserver -k >/dev/null 2>&1
    rm -rf "$run"
}
trap cleanup EXIT
zo_wine_copy "$template" "$run/prefix"
export WINEPREFIX=$run/prefix
# The Qt and mingw DLLs from the Qt the program was built with.
export WINEPATH
WINEPATH=$(zo_wine_path "$qtbin")
# The test's own temporary folder, inside the run folder.
export TMPDIR=$run
# A test's own set-up of the prefix (drives, ports, registry values), sourced
# so that it can export variables and restart the Wine server.
if [ -n "${ZO_WINE_SETUP:-}" ]; then
    . "$ZO_WINE_SETUP" || exit 1
fi
cd "$(dirname "$program")"
report=()
if [ "$qtest" -eq 1 ]; then
    report=(-o "$(zo_wine_path "$run/report.txt"),txt")
fi
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" wine "$program" "$@" "${report[@]}"
code=$?
[ "$qtest" -eq 1 ] && [ -f "$run/report.txt" ] && cat "$run/report.txt"
exit "$code"
