#!/usr/bin/env bash
# The Windows installer under Wine: packs the built program as
# tools/windows/build.sh does, installs it silently for the user, checks what
# landed where, starts the installed program (version, tray icon, one instance, ends when
# its hidden trigger window is closed from another process) and uninstalls it,
# which leaves the user's settings.
#   tst_wininstall.sh <source dir> <build dir> <program.exe> <version> <Qt prefix> [closer.exe]
# ZO_KEEP=1 keeps the work folder (prefix, installer) for a look afterwards.
set -uo pipefail
src=$1
build=$2
program=$3
version=$4
qt=$5
closer=${6:-}
. "$src/tools/windows/wine-env.sh"
zo_wine_check || exit 77
zo_wine_template "$build/wineprefix" || { echo "Windows tests skipped: no Wine prefix"; exit 77; }

work=$(mktemp -d "$build/wininstall.XXXXXX")
export WINEPREFIX=$work/prefix
xvfb_pid=
cleanup() {
    wineserver -k >/dev/null 2>&1
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    if [ -n "${ZO_KEEP:-}" ]; then
        echo "kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
pass() { echo "PASS: $*"; }

# The package, as tools/windows/build.sh makes it.
stage=$work/stage/zaduzevov-ozirudo
"$src/tools/windows/deploy.sh" "$program" "$stage" "$qt" >"$work/staged.txt" || fail "deploy"
grep -qx './platforms/qwindows.dll' "$work/staged.txt" || fail "no platform plugin staged"
grep -qx './Qt5Core.dll' "$work/staged.txt" || fail "Qt5Core.dll not staged"
grep -q 'Qt5Test.dll' "$work/staged.txt" && fail "a DLL the program does not import was staged"
"$src/tools/windows/nsis-files.sh" "$stage" >"$work/files.nsh"
makensis -V1 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$work/files.nsh" \
    -DICON="$build/src/img/zaduzevov-ozirudo.ico" -DOUTFILE="$work/setup.exe" \
    "$src/packaging/windows/installer.nsi" || fail "makensis"
pass "installer built ($(wc -l <"$work/staged.txt") files)"

zo_wine_copy "$build/wineprefix" "$WINEPREFIX"
# One display and one Wine server for the whole test.
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wine "$work/setup.exe" /S || fail "silent install ended with $?"
wineserver -w
user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
appdata="$WINEPREFIX/drive_c/users/$user/AppData"
installed="$appdata/Local/Programs/Zaduzevov Ozirudo"
[ -f "$installed/zaduzevov-ozirudo.exe" ] || fail "no program in $installed"
[ -f "$installed/platforms/qwindows.dll" ] || fail "no platform plugin installed"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
uninstallKey='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zaduzevov Ozirudo'
wine reg query "$uninstallKey" /v DisplayVersion 2>/dev/null | grep -q "$version" || fail "not registered for uninstall"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v 'Zaduzevov Ozirudo' 2>/dev/null |
    grep -qi 'zaduzevov-ozirudo.exe' || fail "no start at login"
ls "$appdata/Roaming/Microsoft/Windows/Start Menu/Programs/Zaduzevov Ozirudo.lnk" >/dev/null 2>&1 ||
    fail "no Start menu entry"
pass "silent install: program, plugin, uninstaller, Apps entry, login start, Start menu entry"

exe='C:\users\'"$user"'\AppData\Local\Programs\Zaduzevov Ozirudo\zaduzevov-ozirudo.exe'
out=$(wine "$exe" --version 2>/dev/null | tr -d '\r')
[ "$out" = "Zaduzevov Ozirudo $version (build $(sed -n 's/^#define ZO_BUILD "\(.*\)"$/\1/p' "$build/src/generated/frame/version.h"))" ] ||
    fail "--version printed '$out'"
pass "--version: $out"

wine "$exe" >"$work/first.txt" 2>&1 &
first=$!
# The first instance holds the lock once its log folder or trigger window is
# there; a second start must end at once with 0 while the first runs on.
sleep 8
kill -0 "$first" 2>/dev/null || fail "the installed program ended by itself: $(cat "$work/first.txt")"
# Its tray icon: Qt makes the icon's message window when it adds the icon
# to the notification area (Wine shows such windows to X by name).
xwininfo -root -tree | grep -q '"QTrayIconMessageWindow": ("zaduzevov-ozirudo.exe"' ||
    fail "no tray icon: $(xwininfo -root -tree | grep -i zaduzevov)"
pass "started with its tray icon"
timeout 60 wine "$exe" >"$work/second.txt" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "second instance ended with $code"
kill -0 "$first" 2>/dev/null || fail "the first instance ended when the second started"
pass "second instance refused, first still running"

if [ -n "$closer" ]; then
    # zo-close runs from the build, on the Qt DLLs it was built with.
    WINEPATH=$(zo_wine_path "$qt/bin") wine "$closer" KVLVARUZOZ_TRIGGER_WND || fail "zo-close found no trigger window"
else
    # taskkill without /F posts WM_CLOSE to the program's top-level windows,
    # the hidden trigger window among them.
    wine taskkill /im zaduzevov-ozirudo.exe >/dev/null 2>&1 || fail "taskkill found no window"
fi
for _ in $(seq 1 60); do
    kill -0 "$first" 2>/dev/null || break
    sleep 0.5
done
kill -0 "$first" 2>/dev/null && fail "the program did not end when its trigger window was closed"
wait "$first"
code=$?
[ "$code" -eq 0 ] || fail "the program ended with $code after its window was closed"
pass "ended with 0 when its trigger window was closed"

ini="$appdata/Roaming/Norvale/Zaduzevov Ozirudo.ini"
[ -f "$ini" ] || fail "no settings file at $ini"
# Uninstalled while it runs: the uninstaller ends the program first (its
# files are in use while it runs), then removes it.
wine "$exe" >"$work/third.txt" 2>&1 &
third=$!
sleep 8
kill -0 "$third" 2>/dev/null || fail "the program did not start again: $(cat "$work/third.txt")"
wine "$installed/uninstall.exe" /S
wineserver -w
wait "$third"
code=$?
[ "$code" -eq 0 ] || fail "the program ended with $code when the uninstaller closed it"
[ -e "$installed/zaduzevov-ozirudo.exe" ] && fail "program left after uninstall"
[ -e "$installed" ] && fail "install folder left after uninstall: $(ls -R "$installed")"
wine reg query "$uninstallKey" >/dev/null 2>&1 && fail "uninstall key left"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v 'Zaduzevov Ozirudo' >/dev/null 2>&1 &&
    fail "login start left"
[ -f "$ini" ] || fail "uninstall removed the user's settings"
pass "uninstall while running: the program ended with 0, was removed, and $ini is kept"
