#!/usr/bin/env bash
# Builds the Windows program and its test programs (Debug, no sanitizers) into
# build/wintest for the tests under Wine; ./test runs it after the Linux build
# and then the tests through CTest in that folder.
# Exit 0 when built; 3, after one line that says why, when the Windows tests
# cannot run on this machine (no Qt for Windows, no Wine); 1 on a build error.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
. tools/deps.sh
. tools/windows/qt-mingw.sh
. tools/windows/wine-env.sh

if ! zo_ensure_packages "${ZO_WIN_BUILD_DEPS[@]}" "${ZO_WIN_RUN_DEPS[@]}" >&2; then
    echo "Windows tests skipped: the packages above are missing (mingw-w64, Wine, nsis)"
    exit 3
fi
zo_select_posix_mingw
if ! zo_qt_mingw_present; then
    # Never built here: Qt takes about 75 minutes (tools/windows/build.sh does it).
    pack="$(zo_toolchains_dir)/$ZO_QT_MINGW_PACK_NAME"
    if [ -f "$pack" ] && [ "$ZO_QT_MINGW_PREFIX" = /opt/qt5-mingw64 ]; then
        tar -C / -xJf "$pack"
    else
        echo "Windows tests skipped: no Qt for Windows in $ZO_QT_MINGW_PREFIX and no $pack (tools/windows/build.sh builds it)"
        exit 3
    fi
fi
if ! zo_wine_check; then
    exit 3
fi
if ! wine --version >/dev/null 2>&1; then
    echo "Windows tests skipped: Wine does not start on this machine (wine --version fails)"
    exit 3
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/wintest -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DZO_QT_MINGW_PREFIX="$ZO_QT_MINGW_PREFIX" -DCMAKE_BUILD_TYPE=Debug -DZO_BUILD_BENCH=OFF \
    "${launcher[@]}" >/dev/null
cmake --build build/wintest -j"$jobs"
