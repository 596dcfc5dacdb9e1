#!/usr/bin/env bash
# Builds the Windows program on Debian with mingw-w64 and packs it:
#   dist/zaduzevov-ozirudo-<version>-win64-setup.exe  (NSIS, per-user install)
#   dist/zaduzevov-ozirudo-<version>-win64.zip        (portable)
# Installs the Debian packages it needs (as root), takes Qt for Windows from
# /opt/qt5-mingw64 (unpacked from ../shared/toolchains/ next to the clone, or
# built there with the same recipe) and builds Release into build/win.
#   tools/windows/build.sh [--no-package]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
. tools/deps.sh
. tools/windows/qt-mingw.sh

package=1
[ "${1:-}" = --no-package ] && package=0

zo_ensure_packages "${ZO_WIN_BUILD_DEPS[@]}"
zo_select_posix_mingw
zo_ensure_qt_mingw

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] || jobs=2
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DZO_QT_MINGW_PREFIX="$ZO_QT_MINGW_PREFIX" -DCMAKE_BUILD_TYPE=Release \
    -DZO_BUILD_TESTS=OFF -DZO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/win -j"$jobs" --target zaduzevov-ozirudo
[ "$package" -eq 1 ] || exit 0

version=$(sed -n 's/^#define ZO_VERSION "\(.*\)"$/\1/p' build/win/src/generated/frame/version.h)
name=zaduzevov-ozirudo-$version-win64
stage=build/win/stage/$name
rm -rf "$stage"
tools/windows/deploy.sh build/win/src/zaduzevov-ozirudo.exe "$stage" "$ZO_QT_MINGW_PREFIX"
mkdir -p dist
# The portable zip: the staged folder as it is.
rm -f "dist/$name.zip"
(cd "$(dirname "$stage")" && zip -qr -X "$repo/dist/$name.zip" "$name")
# The installer, with the list of the staged files (the uninstaller removes
# exactly those).
tools/windows/nsis-files.sh "$stage" >build/win/stage/files.nsh
makensis -V2 -DVERSION="$version" -DSTAGE="$repo/$stage" -DFILES="$repo/build/win/stage/files.nsh" \
    -DICON="$repo/build/win/src/img/zaduzevov-ozirudo.ico" \
    -DOUTFILE="$repo/dist/$name-setup.exe" packaging/windows/installer.nsi
echo "dist/$name-setup.exe"
echo "dist/$name.zip"
