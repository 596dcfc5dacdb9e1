# Sourced by tools/windows/build.sh and ./test: the Debian packages of the
# Windows build and Qt for Windows in /opt/qt5-mingw64.

# The cross compiler and tools; a host Qt for zo-icongen; the installer and
# zip makers.
ZO_WIN_BUILD_DEPS=(cmake make g++ pkg-config qtbase5-dev qtbase5-dev-tools xz-utils
                   g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                   nsis zip)
# Running the Windows build: Wine on Xvfb, socat for the serial pty pairs.
ZO_WIN_RUN_DEPS=(wine wine64 xvfb xauth socat xdotool)

ZO_QT_MINGW_PREFIX=${ZO_QT_MINGW_PREFIX:-/opt/qt5-mingw64}
ZO_QT_MINGW_PACK_NAME=qt5-mingw64-5.15.8.tar.xz

zo_qt_mingw_present() {
    [ -f "$ZO_QT_MINGW_PREFIX/lib/cmake/Qt5/Qt5Config.cmake" ]
}

# The shared toolchains folder next to the clone (../shared/toolchains).
zo_toolchains_dir() {
    local repo
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    printf '%s' "$(dirname "$repo")/shared/toolchains"
}

# mingw-w64's posix-thread variant (Qt for Windows was built with it).
zo_select_posix_mingw() {
    local tool
    for tool in gcc g++; do
        if [ "$(readlink -f "/usr/bin/x86_64-w64-mingw32-$tool")" != "/usr/bin/x86_64-w64-mingw32-$tool-posix" ]; then
            update-alternatives --set "x86_64-w64-mingw32-$tool" "/usr/bin/x86_64-w64-mingw32-$tool-posix"
        fi
    done
}

# Unpacks the pack, or builds Qt with the recipe that made it.
zo_ensure_qt_mingw() {
    zo_qt_mingw_present && return 0
    local dir
    dir=$(zo_toolchains_dir)
    if [ -f "$dir/$ZO_QT_MINGW_PACK_NAME" ] && [ "$ZO_QT_MINGW_PREFIX" = /opt/qt5-mingw64 ]; then
        echo "Unpacking Qt for Windows from $dir/$ZO_QT_MINGW_PACK_NAME"
        tar -C / -xJf "$dir/$ZO_QT_MINGW_PACK_NAME"
    elif [ -f "$dir/build-qt-mingw64.sh" ]; then
        echo "No Qt for Windows pack: building Qt 5.15 for Windows into $ZO_QT_MINGW_PREFIX with"
        echo "$dir/build-qt-mingw64.sh. This takes about 75 minutes on two cores and 6 GB of disk."
        mkdir -p build/qt-mingw64
        sh "$dir/build-qt-mingw64.sh" "$ZO_QT_MINGW_PREFIX" build/qt-mingw64
    else
        echo "No Qt for Windows: neither $ZO_QT_MINGW_PREFIX nor $dir/$ZO_QT_MINGW_PACK_NAME"
        echo "nor its recipe build-qt-mingw64.sh is there."
        return 1
    fi
    zo_qt_mingw_present
}
