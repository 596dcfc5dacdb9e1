# Sourced by tools/windows/wine-test.sh (ZO_WINE_SETUP) after the fresh prefix
# is in place and before the program starts: gives the prefix
#   - drive E: on a folder of the run ($run/drive-e), removable, labelled
#     "ZOTEST" (Wine reads the label from .windows-label), and
#   - port COM5 on a pseudo-terminal whose far end echoes every byte back
#     (socat with cat), registered in HKLM\Software\Wine\Ports,
# then restarts the Wine server so that its mount manager reads both, and
# exports ZO_TEST_DRIVE, ZO_TEST_DRIVE_LABEL and ZO_TEST_COM_PORT.
zo_dev_drive=$run/drive-e
mkdir -p "$zo_dev_drive"
printf 'ZOTEST\n' >"$zo_dev_drive/.windows-label"
printf '5a0e0c11\n' >"$zo_dev_drive/.windows-serial"
ln -sfn "$zo_dev_drive" "$WINEPREFIX/dosdevices/e:"
# A symbolic link on the drive (Wine shows it as a reparse point) to a folder
# outside it, for the paste checks: ZO_TEST_DRIVE_LINK names it.
mkdir -p "$run/outside" "$zo_dev_drive/STORE/pasted"
printf 'secret\n' >"$run/outside/secret.txt"
ln -sfn "$run/outside" "$zo_dev_drive/STORE/pasted/link"

zo_dev_socat_log=$run/socat.log
socat -d -d "pty,raw,echo=0" "EXEC:cat" 2>"$zo_dev_socat_log" &
zo_dev_socat=$!
zo_dev_pty=
for _ in $(seq 1 100); do
    zo_dev_pty=$(sed -n 's/.*PTY is \(\/dev\/pts\/[0-9]*\).*/\1/p' "$zo_dev_socat_log" | head -n 1)
    [ -n "$zo_dev_pty" ] && break
    sleep 0.05
done

zo_dev_cleanup() {
    kill "$zo_dev_socat" 2>/dev/null
    wait "$zo_dev_socat" 2>/dev/null
}
trap 'zo_dev_cleanup; cleanup' EXIT

zo_dev_reg=$run/devices.reg
{
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\r\n"e:"="floppy"\r\n\r\n'
    if [ -n "$zo_dev_pty" ]; then
        printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n"COM5"="%s"\r\n\r\n' "$zo_dev_pty"
    fi
} >"$zo_dev_reg"
wine regedit /S "$(zo_wine_path "$zo_dev_reg")" >/dev/null 2>&1
wineserver -k >/dev/null 2>&1
wineserver -w

export ZO_TEST_DRIVE=E:
export ZO_TEST_DRIVE_LABEL=ZOTEST
export ZO_TEST_DRIVE_LINK='E:\STORE\pasted\link'
if [ -n "$zo_dev_pty" ]; then
    export ZO_TEST_COM_PORT=COM5
else
    echo "wine-devices.sh: socat made no pseudo-terminal; the COM port tests are skipped" >&2
fi
