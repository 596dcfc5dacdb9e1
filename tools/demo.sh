#!/usr/bin/env bash
# Two simulated computers on this machine, no hardware needed: zo-devsim plays
# the serial device, each computer is an isolated session of the program on
# its own X display (a Xephyr window when a display is present, else Xvfb)
# with its own simulated USB bus; the virtual drive is a directory that moves
# from one bus to the other.
#
#   ./run --demo                start both computers and say what to try (Ctrl-C ends)
#   ./run --demo --drive        the same with the drive as medium instead of the serial port
#   ./run --demo --move-drive   move the drive of a running demo to the other computer
#   ./run --demo --auto         copy and paste by itself over each medium, check what
#                               arrives and exit 0 only when every round trip arrived intact
#   --headless                  with any of the above: Xvfb even when a display is present
#
# Everything it starts (processes, temporary folders) ends with it, also on Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
}

mode=interactive
medium=serial
headless=${ZO_DEMO_HEADLESS:-0}
for arg in "$@"; do
    case "$arg" in
        --auto) mode=auto ;;
        --move-drive) mode=move ;;
        --drive) medium=drive ;;
        --headless) headless=1 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "demo: unknown option $arg" >&2; usage >&2; exit 2 ;;
    esac
done

# A running interactive demo leaves its folder here for --move-drive.
state_file="${XDG_RUNTIME_DIR:-/tmp}/zaduzevov-ozirudo-demo-$(id -u)"
drive_name='vid_3538&pid_0042'
meta_name='AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_meta'
storage_name='AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage'
marker='data/kelvara-labs-pasted-data'

if [ "$mode" = move ]; then
    work=$(cat "$state_file" 2>/dev/null || true)
    if [ -z "$work" ] || [ ! -d "$work" ]; then
        echo "No demo is running. Start one with: ./run --demo" >&2
        exit 1
    fi
    if [ -d "$work/A/bus/$drive_name" ]; then from=A; to=B
    elif [ -d "$work/B/bus/$drive_name" ]; then from=B; to=A
    else echo "The demo's drive is on neither computer." >&2; exit 1
    fi
    mv "$work/$from/bus/$drive_name" "$work/$to/bus/$drive_name"
    echo "The drive left computer $from and is now attached to computer $to."
    exit 0
fi

# ---------------------------------------------------------------- output
t0=$(date +%s%N)
now_ms() { echo $(( ($(date +%s%N) - t0) / 1000000 )); }
stamp() { local ms; ms=$(now_ms); printf '[%3d.%01ds]' $((ms / 1000)) $(((ms % 1000) / 100)); }
say() { echo "$(stamp) $*"; }
secs() { printf '%d.%01d s' $(($1 / 1000)) $((($1 % 1000) / 100)); }

# ---------------------------------------------------------------- clean-up
work=""
pids=()
cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    # Newest first: programs before their X servers, zo-devsim last.
    local i
    for ((i=${#pids[@]}-1; i>=0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || true
    done
    for ((i=${#pids[@]}-1; i>=0; i--)); do
        local n=0
        while kill -0 "${pids[$i]}" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
        kill -9 "${pids[$i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [ -n "$work" ]; then
        [ "$(cat "$state_file" 2>/dev/null || true)" = "$work" ] && rm -f "$state_file"
        rm -rf "$work"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'echo; echo "Stopping the demo..."; exit 130' INT
trap 'exit 143' TERM

if [ "$mode" = interactive ] && [ -d "$(cat "$state_file" 2>/dev/null || echo /nonexistent)" ]; then
    echo "A demo is already running (folder $(cat "$state_file")); end it first with Ctrl-C in its terminal." >&2
    exit 1
fi

# ---------------------------------------------------------------- build
cd "$root"
if [ "$headless" = 0 ] && [ -n "${DISPLAY:-}" ] && command -v Xephyr >/dev/null; then
    xserver=Xephyr
else
    xserver=Xvfb
fi
# ZO_DEMO_PROGRAM and ZO_DEMO_DEVSIM: an already built program and zo-devsim
# to use as they are (the test of the demo takes those of its own build).
if [ -n "${ZO_DEMO_PROGRAM:-}" ] || [ -n "${ZO_DEMO_DEVSIM:-}" ]; then
    prog=${ZO_DEMO_PROGRAM:?demo: ZO_DEMO_PROGRAM is needed with ZO_DEMO_DEVSIM}
    devsim=${ZO_DEMO_DEVSIM:?demo: ZO_DEMO_DEVSIM is needed with ZO_DEMO_PROGRAM}
    for f in "$prog" "$devsim"; do
        [ -x "$f" ] || { echo "demo: $f is not an executable" >&2; exit 1; }
    done
else
    . tools/deps.sh
    zo_ensure_deps
    # ZO_BUILD_DIR: an already configured build folder to use instead of build/run.
    build=${ZO_BUILD_DIR:-$root/build/run}
    say "Building the program and zo-devsim into ${build#$root/} (this takes a while the first time)..."
    if [ -z "${ZO_BUILD_DIR:-}" ] || [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZO_BUILD_TESTS=OFF -DZO_BUILD_BENCH=OFF >/dev/null
    fi
    if ! cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zaduzevov-ozirudo zo-devsim >"$build/demo-build.log" 2>&1; then
        tail -30 "$build/demo-build.log" >&2
        echo "demo: the build failed (full output in $build/demo-build.log)" >&2
        exit 1
    fi
    prog="$build/src/zaduzevov-ozirudo"
    devsim="$build/tools/devsim/zo-devsim"
    say "Built."
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zo-demo.XXXXXX")

# ---------------------------------------------------------------- computers
declare -A display=() program=()

# The environment of one computer: its own configuration, runtime and
# temporary folders, registry, USB bus, serial ports and X display.
on() { # computer command...
    local c=$1; shift
    local d="$work/$c"
    env -u WAYLAND_DISPLAY -u SESSION_MANAGER DISPLAY="${display[$c]}" QT_QPA_PLATFORM=xcb \
        XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/run" TMPDIR="$d/tmp" ZO_REGISTRY_DIR="$d/reg" \
        ZO_USB_SIM_DIR="$d/bus" ZO_COM_PORT_DIR="$d/ports" "$@"
}

# Waits up to $1 seconds (times ZO_DEMO_WAIT_SCALE, 1 by default; the test
# of the demo gives a busy machine more) for the command that follows to
# succeed. Only a failure waits that long.
wait_scale=${ZO_DEMO_WAIT_SCALE:-1}
wait_for() {
    local limit=$(( $(date +%s) + $1 * wait_scale )); shift
    until "$@"; do
        [ "$(date +%s)" -ge "$limit" ] && return 1
        sleep 0.2
    done
}

log_of() { cat "$work/$1"/tmp/*_log.html 2>/dev/null || true; }
log_has() { log_of "$1" | grep -qF -- "$2"; }
log_count() { log_of "$1" | grep -cF -- "$2" || true; }

# The media status computer $1 is in, as its log names each change:
# MEDIA_USB_PRESENT or MEDIA_USB_NEW_DATA while it uses the drive,
# MEDIA_COM_PRESENT once it found the serial device, MEDIA_NONE without one.
status_line='Vudived Ezarovaza File : media status'
media_status() { log_of "$1" | grep -o -- "$status_line"' [0-9]* ([A-Z_]*)' | tail -1 | sed 's/.*(\(.*\))/\1/'; }
uses_drive() { case "$(media_status "$1")" in MEDIA_USB_*) return 0 ;; *) return 1 ;; esac; }
uses_serial() { case "$(media_status "$1")" in MEDIA_COM_*) return 0 ;; *) return 1 ;; esac; }
# Computer $1 changed its status since it had $2 status lines and uses the drive now.
took_drive() { [ "$(log_count "$1" "$status_line")" -gt "$2" ] && uses_drive "$1"; }

start_devsim() {
    "$devsim" --quiet --no-stdin --port "$work/A/ports:3" --port "$work/B/ports:3" >"$work/devsim.log" 2>&1 &
    pids+=($!)
    wait_for 15 grep -q READY "$work/devsim.log" || { cat "$work/devsim.log" >&2; return 1; }
}

# Prepares computer $1 with the medium $2 (serial or drive) and starts its
# X server, a tray host and the program.
start_computer() {
    local c=$1 use=$2 d="$work/$1"
    mkdir -p "$d"/{config/Norvale,run,tmp,reg,bus,ports}
    chmod 700 "$d/run"
    if [ "$use" = drive ]; then
        printf '[config_main]\ngeneral.app.usb_transfer_enabled=1\ngeneral.app.com_transfer_enabled=0\n'
    else
        printf '[config_main]\ngeneral.app.usb_transfer_enabled=0\ngeneral.app.com_transfer_enabled=1\n'
    fi >"$d/config/Norvale/Zaduzevov Ozirudo.ini"
    : >"$d/displayfd"
    if [ "$xserver" = Xephyr ]; then
        Xephyr -displayfd 3 -screen 640x360 -title "Zaduzevov Ozirudo demo: computer $c" -nolisten tcp \
            3>"$d/displayfd" >"$d/x.log" 2>&1 &
    else
        Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3>"$d/displayfd" >"$d/x.log" 2>&1 &
    fi
    pids+=($!)
    wait_for 15 grep -q '[0-9]' "$d/displayfd" || { echo "demo: $xserver did not start" >&2; cat "$d/x.log" >&2; return 1; }
    display[$c]=":$(tr -dc 0-9 <"$d/displayfd")"
    on "$c" trayer --edge top --align right --widthtype pixel --width 120 --height 32 --transparent false \
        --tint 0xdddddd >/dev/null 2>&1 &
    pids+=($!)
    on "$c" "$prog" -logfile >"$d/program.log" 2>&1 &
    pids+=($!)
    program[$c]=$!
    say "  computer $c: X display ${display[$c]} ($xserver), medium: $use"
}

wait_engines() {
    local c
    for c in A B; do
        wait_for 40 log_has "$c" "ClipboardEngine : Started" || { fail_with_logs "computer $c did not start"; return 1; }
    done
}

fail_with_logs() {
    echo "$(stamp) FAILED: $*"
    local c
    for c in A B; do
        [ -d "$work/$c" ] || continue
        echo "---- last lines of computer $c's output"
        tail -15 "$work/$c/program.log" 2>/dev/null | sed 's/^/  /'
    done
}

# Sets computer $1's clipboard from a file with the target $2, the way another
# program on that desktop would (xclip keeps it until someone else copies).
copy_on() { # computer target file
    on "$1" xclip -quiet -selection clipboard -t "$2" -i "$3" >/dev/null 2>&1 &
    pids+=($!)
}
# Prints computer $1's clipboard in the target $2.
clipboard_of() { on "$1" timeout 10 xclip -o -selection clipboard -t "$2" 2>/dev/null; }
has_pasted() { clipboard_of "$1" TARGETS | grep -qxF "$marker"; }
clipboard_is() { [ "$(clipboard_of "$1" "$2" | sha256sum)" = "$(sha256sum <"$3")" ]; }
has_pasted_file() { has_pasted "$1" && clipboard_is "$1" "$2" "$3"; }

results=()
record() { results+=("$1"); }

# ---------------------------------------------------------------- round trips
serial_text() {
    local f="$work/serial-text.txt"
    printf 'Grüße from computer A over the serial port, %s\tend' "$(date +%T)" >"$f"
    say "Copying a line of text on computer A..."
    local start; start=$(now_ms)
    copy_on A UTF8_STRING "$f"
    if ! wait_for 30 has_pasted_file B text/plain "$f"; then
        fail_with_logs "the text did not arrive on computer B"
        record "FAILED  text over the serial port"
        return 1
    fi
    local took=$(( $(now_ms) - start ))
    say "OK: computer B can paste exactly the same text, $(secs $took) after the copy."
    record "OK      text over the serial port ($(secs $took))"
}

meta_on_a() { cat "$work/A/bus/$drive_name/$meta_name" 2>/dev/null | sha256sum; }

drive_back_to_a() {
    [ -d "$work/A/bus/$drive_name" ] && return 0
    local seen; seen=$(log_count A "$status_line")
    mv "$work/B/bus/$drive_name" "$work/A/bus/$drive_name"
    say "The drive goes back to computer A."
    wait_for 30 took_drive A "$seen" || { fail_with_logs "computer A did not take the drive back"; return 1; }
}

# Copies $2 (target $1) on A with the drive at A, waits for the package,
# moves the drive to B and waits for B to paste. Sets $took_write, $took_paste.
drive_round_trip() { # target file [copy-job]
    local target=$1 file=$2 job=${3:-}
    # B first holds something of its own, so that the marker seen afterwards
    # comes from this paste and not from an earlier one.
    printf "computer B's own text" >"$work/b-own.txt"
    copy_on B UTF8_STRING "$work/b-own.txt"
    wait_for 10 eval '! has_pasted B' || { fail_with_logs "computer B's clipboard could not be set"; return 1; }
    local before jobs_before start
    before=$(meta_on_a)
    jobs_before=$(log_count A "copy worker finished gracefully")
    start=$(now_ms)
    copy_on A "$target" "$file"
    wait_for 30 eval '[ "$(meta_on_a)" != "$before" ]' || { fail_with_logs "computer A wrote no package to the drive"; return 1; }
    if [ -n "$job" ]; then
        wait_for 60 eval '[ "$(log_count A "copy worker finished gracefully")" -gt "$jobs_before" ]' ||
            { fail_with_logs "computer A did not finish copying the files"; return 1; }
    fi
    took_write=$(( $(now_ms) - start ))
    say "Computer A wrote the package to the drive in $(secs $took_write); moving the drive to computer B..."
    start=$(now_ms)
    mv "$work/A/bus/$drive_name" "$work/B/bus/$drive_name"
    wait_for 30 has_pasted B || { fail_with_logs "computer B did not paste"; return 1; }
    took_paste=$(( $(now_ms) - start ))
}

drive_text() {
    local f="$work/drive-text.txt"
    printf 'Grüße from computer A over the drive, %s\nsecond line' "$(date +%T)" >"$f"
    drive_back_to_a || { record "FAILED  text over the drive"; return 1; }
    say "Copying text on computer A..."
    if drive_round_trip UTF8_STRING "$f" && wait_for 10 clipboard_is B text/plain "$f"; then
        say "OK: computer B can paste exactly the same text, $(secs $took_paste) after the drive arrived."
        record "OK      text over the drive (written $(secs $took_write), pasted $(secs $took_paste))"
    else
        record "FAILED  text over the drive"
        return 1
    fi
}

# The picture: 64 x 48 pixels of a known pattern, written as a PNG by hand
# (stored deflate blocks; CRC-32 from gzip's trailer), so that the pixels that
# arrive can be compared exactly without image tools: computer B offers the
# pasted picture also as a portable pixmap, whose pixels follow a short header.
pic_w=64 pic_h=48
make_pixels() { # out: the raw RGB pixels
    local x y
    for ((y=0; y<pic_h; y++)); do
        for ((x=0; x<pic_w; x++)); do
            printf '\\x%02x\\x%02x\\x%02x' $((x * 4)) $((y * 5)) $(((x ^ y) * 3 & 255))
        done
    done | xargs -0 printf '%b' >"$1"
}
be32() {
    printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))"
    printf "\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"
}
crc32_of() {
    local b
    b=($(gzip -c <"$1" | tail -c 8 | head -c 4 | od -An -tu1))
    echo $((b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24))
}
png_chunk() { # type data-file png-file
    { printf %s "$1"; cat "$2"; } >"$3.chunk"
    be32 "$(stat -c %s "$2")" >>"$3"
    cat "$3.chunk" >>"$3"
    be32 "$(crc32_of "$3.chunk")" >>"$3"
    rm -f "$3.chunk"
}
make_png() { # pixels png
    local px=$1 out=$2 d="$work/png" y n v a=1 b=0
    mkdir -p "$d"
    : >"$d/raw"
    for ((y=0; y<pic_h; y++)); do # each row: filter type 0, then its pixels
        printf '\x00' >>"$d/raw"
        tail -c +$((y * pic_w * 3 + 1)) "$px" | head -c $((pic_w * 3)) >>"$d/raw"
    done
    n=$(stat -c %s "$d/raw")
    for v in $(od -An -v -tu1 "$d/raw"); do a=$(((a + v) % 65521)); b=$(((b + a) % 65521)); done
    {
        printf '\x78\x01\x01' # zlib header, one final stored block
        printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"
        printf "\\x$(printf %02x $((~n & 255)))\\x$(printf %02x $((~n >> 8 & 255)))"
        cat "$d/raw"
        be32 $((b << 16 | a))
    } >"$d/idat"
    { be32 $pic_w; be32 $pic_h; printf '\x08\x02\x00\x00\x00'; } >"$d/ihdr"
    : >"$d/iend"
    printf '\x89PNG\r\n\x1a\n' >"$out"
    png_chunk IHDR "$d/ihdr" "$out"
    png_chunk IDAT "$d/idat" "$out"
    png_chunk IEND "$d/iend" "$out"
}
ppm_pixels() { tail -c $((pic_w * pic_h * 3)); }

drive_image() {
    local f="$work/picture.png"
    make_pixels "$work/picture.rgb"
    make_png "$work/picture.rgb" "$f"
    drive_back_to_a || { record "FAILED  picture over the drive"; return 1; }
    say "Copying a picture (PNG, $pic_w x $pic_h pixels) on computer A..."
    local ok=0
    if drive_round_trip image/png "$f"; then
        local want got
        want=$(sha256sum <"$work/picture.rgb")
        got=$(clipboard_of B image/ppm | ppm_pixels | sha256sum)
        # Sent as a picture, not as the bytes of an unknown format.
        [ "$want" = "$got" ] && grep -qF '"IMAGE_FORMAT"' "$work/B/bus/$drive_name/$meta_name" && ok=1
        [ $ok = 1 ] || fail_with_logs "the picture on computer B differs from the one copied (B offers: $(clipboard_of B TARGETS | tr '\n' ' '))"
    fi
    if [ $ok = 1 ]; then
        say "OK: computer B can paste the same picture, pixel for pixel, $(secs $took_paste) after the drive arrived."
        record "OK      picture over the drive (written $(secs $took_write), pasted $(secs $took_paste))"
    else
        record "FAILED  picture over the drive"
        return 1
    fi
}

drive_files() {
    local src="$work/files"
    mkdir -p "$src/holiday photos/day 1"
    head -c 300000 /dev/urandom >"$src/holiday photos/day 1/beach.raw"
    printf 'notes of the first day\n' >"$src/holiday photos/day 1/notes.txt"
    printf 'a small report\n' >"$src/report.txt"
    head -c 70000 /dev/urandom >"$src/data.bin"
    local list="$work/uri-list"
    printf 'file://%s\r\n' "${src// /%20}/holiday%20photos" "${src// /%20}/report.txt" "${src// /%20}/data.bin" >"$list"
    drive_back_to_a || { record "FAILED  folder and files over the drive"; return 1; }
    say "Copying a folder and two files on computer A (about 370 kB)..."
    local ok=0
    if drive_round_trip text/uri-list "$list" job; then
        local pasted storage="$work/B/bus/$drive_name/$storage_name/" p n=0 bad=0
        mapfile -t pasted < <(clipboard_of B text/uri-list | tr -d '\r' | sed -n 's|^file://||p' | sed 's/%20/ /g')
        local names=("holiday photos" report.txt data.bin)
        if [ ${#pasted[@]} -eq 3 ]; then
            for p in "${pasted[@]}"; do
                case "$p" in "$storage"*) ;; *) bad=1 ;; esac
                diff -r "$src/${names[$n]}" "$p" >/dev/null 2>&1 || bad=1
                n=$((n + 1))
            done
            [ $bad = 0 ] && ok=1
        fi
        [ $ok = 1 ] || fail_with_logs "the files pasted on computer B are not the ones copied: ${pasted[*]:-none}"
    fi
    if [ $ok = 1 ]; then
        say "OK: computer B can paste the folder and both files, byte for byte, $(secs $took_paste) after the drive arrived."
        record "OK      folder and files over the drive (written $(secs $took_write), pasted $(secs $took_paste))"
    else
        record "FAILED  folder and files over the drive"
        return 1
    fi
}

stop_pair() {
    local i
    for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
    rm -rf "$work/A" "$work/B"
}

# ---------------------------------------------------------------- auto
if [ "$mode" = auto ]; then
    echo "Zaduzevov Ozirudo demo: two computers on this machine copy and paste to each other."
    failed=0
    echo
    say "Part 1: the serial device (played by zo-devsim), linked into both computers as COM3."
    start_devsim
    start_computer A serial
    start_computer B serial
    if wait_engines && wait_for 30 uses_serial A && wait_for 30 uses_serial B; then
        say "Both computers found the serial device."
        serial_text || failed=1
    else
        fail_with_logs "the computers did not find the serial device"
        record "FAILED  text over the serial port"
        failed=1
    fi
    stop_pair

    echo
    say "Part 2: the virtual drive, a folder that moves from computer A's USB bus to computer B's."
    start_computer A drive
    start_computer B drive
    if wait_engines; then
        mkdir -p "$work/A/bus/$drive_name"
        if wait_for 30 uses_drive A; then
            say "The drive is attached to computer A, which uses it."
            drive_text || failed=1
            drive_image || failed=1
            drive_files || failed=1
        else
            fail_with_logs "computer A did not see the drive"
            failed=1
        fi
    else
        failed=1
    fi
    stop_pair

    echo
    echo "Results:"
    for r in "${results[@]}"; do echo "  $r"; done
    if [ $failed = 0 ] && [ ${#results[@]} -eq 4 ]; then
        echo "Every round trip arrived intact ($(secs "$(now_ms)") in all)."
        exit 0
    fi
    echo "Some round trips failed (see above)."
    exit 1
fi

# ---------------------------------------------------------------- interactive
echo "$work" >"$state_file"
echo "Zaduzevov Ozirudo demo: two computers on this machine, no hardware needed."
start_devsim
start_computer A "$medium"
start_computer B "$medium"
wait_engines
if [ "$medium" = drive ]; then
    mkdir -p "$work/A/bus/$drive_name"
    wait_for 30 uses_drive A || true
    say "Both computers are running; the drive is attached to computer A."
else
    wait_for 30 uses_serial A && wait_for 30 uses_serial B || true
    say "Both computers are running and have found the serial device."
fi
A=${display[A]} B=${display[B]}
cat <<EOF

What to try (in another terminal):
EOF
if [ "$medium" = serial ]; then
    cat <<EOF
  Both computers use the serial device. Copy some text on computer A:
      printf 'Hello from A' | DISPLAY=$A xclip -selection clipboard
  About a second later computer B can paste it:
      DISPLAY=$B xclip -o -selection clipboard
  The other way round works the same. The serial port carries text only; to
  try the drive, restart with  ./run --demo --drive
EOF
else
    cat <<EOF
  Both computers use the virtual drive, attached to computer A. Copy on A:
      printf 'Hello from A' | DISPLAY=$A xclip -selection clipboard
  (a picture:  DISPLAY=$A xclip -selection clipboard -t image/png -i picture.png
   files:      printf 'file:///path/to/file\r\n' | DISPLAY=$A xclip -selection clipboard -t text/uri-list)
  Then move the drive to computer B:
      ./run --demo --move-drive
  and paste on B:
      DISPLAY=$B xclip -o -selection clipboard
EOF
fi
if [ "$xserver" = Xephyr ]; then
    echo "  The two Xephyr windows show each computer's tray icon (top right): right-click it"
    echo "  for its menu (switch the medium, settings, quit)."
fi
cat <<EOF
  Each computer's log:  $work/A/tmp/  and  $work/B/tmp/
Press Ctrl-C to end the demo; it removes everything it started.
EOF
# Runs until Ctrl-C or until both programs have ended.
while kill -0 "${program[A]}" 2>/dev/null || kill -0 "${program[B]}" 2>/dev/null; do
    sleep 1
done
echo "Both programs have ended."
