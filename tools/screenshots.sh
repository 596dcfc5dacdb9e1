#!/usr/bin/env bash
# Screenshots of the tray in each state and of its balloons, taken under Xvfb
# with trayer as the tray host. The drive is simulated (ZO_USB_SIM_DIR).
#   tools/screenshots.sh <output folder>
# Writes tray-<state>.png (the tray bar, enlarged 4 times) and
# screen-<state>.png (the whole screen, with the balloon) for each state, and
# settings-<n>-<page>.png for each of the six pages of the settings dialog.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <output folder>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
mkdir -p "$out"
. "$root/tools/deps.sh"
zo_ensure_deps
build=${ZO_BUILD_DIR:-$root/build/shots}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zaduzevov-ozirudo zo-grab zo-cliptool zo-settings-shots >/dev/null
prog=$(find "$build" -type f -name zaduzevov-ozirudo -perm -u+x | head -1)
grab=$(find "$build" -type f -name zo-grab -perm -u+x | head -1)
clip=$(find "$build" -type f -name zo-cliptool -perm -u+x | head -1)
settings=$(find "$build" -type f -name zo-settings-shots -perm -u+x | head -1)

work=$(mktemp -d)
pids=()
cleanup() {
    # Newest first, so that the X server goes last.
    for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; sleep 0.2; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work"/{config/Norvale,run,tmp,reg,bus,ports,other}
chmod 700 "$work/run"
printf '[config_main]\ngeneral.app.usb_transfer_enabled=1\ngeneral.app.com_transfer_enabled=0\n' \
    > "$work/config/Norvale/Zaduzevov Ozirudo.ini"

exec 3< <(Xvfb -displayfd 1 -screen 0 640x400x24 -nolisten tcp 2>/dev/null)
read -r -u 3 dnum
pids+=($!)
export DISPLAY=":$dnum" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
       TMPDIR="$work/tmp" ZO_REGISTRY_DIR="$work/reg" ZO_USB_SIM_DIR="$work/bus" ZO_COM_PORT_DIR="$work/ports"
unset WAYLAND_DISPLAY
trayer --edge top --align right --widthtype pixel --width 120 --height 32 --transparent false --tint 0xdddddd &
pids+=($!)
sleep 1
"$prog" >"$work/program.log" 2>&1 &
pids+=($!)

shot() { # name
    "$grab" "$out/tray-$1.png" 520 0 120 32 4
    "$grab" "$out/screen-$1.png"
    echo "  $1"
}
drive="$work/bus/vid_3538&pid_0042"
echo "Screenshots in $out:"
sleep 4;   shot no-device
mkdir -p "$drive"
sleep 2;   shot usb
"$clip" --text "Hello from this computer" >/dev/null &
pids+=($!)
sleep 2;   shot usb-written
# A package from the other computer: the drive leaves, gets a new meta file, comes back.
mv "$drive" "$work/other/"
sleep 1
printf '{"GUID":"{0B5E4C2A-1D2E-4F60-8A7B-9C0D1E2F3A4B}","data":["","SGVsbG8gZnJvbSB0aGUgb3RoZXIgY29tcHV0ZXI="],"formats":["MULTIPLE_FORMAT","text/plain"]}' \
    > "$work/other/vid_3538&pid_0042/AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_meta"
mv "$work/other/vid_3538&pid_0042" "$work/bus/"
sleep 2.5; shot usb-new-data

# The settings dialog's pages, grabbed from the dialog itself on the same
# display: a configuration of its own (the program's, copied) and one
# simulated port, so that the port list and the serial log have entries.
mkdir -p "$work"/dialog/{config/Norvale,ports}
cp "$work/config/Norvale/Zaduzevov Ozirudo.ini" "$work/dialog/config/Norvale/"
printf '/dev/null' > "$work/dialog/ports/COM3"
printf 'USB Serial Device' > "$work/dialog/ports/COM3.desc"
XDG_CONFIG_HOME="$work/dialog/config" ZO_COM_PORT_DIR="$work/dialog/ports" \
    "$settings" "$out" 2>"$work/settings-dialog.log" || { cat "$work/settings-dialog.log" >&2; exit 1; }
