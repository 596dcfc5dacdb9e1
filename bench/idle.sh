#!/bin/bash
# The program at rest: bench/idle.sh [seconds]
# Starts the program (Release build) on a headless X server with a tray host,
# once with the virtual drive attached and once with the serial medium (the
# device played by zo-devsim, polled once a second), lets it settle, then
# prints the CPU it used over the given time (60 s by default: clock ticks
# from /proc/<pid>/stat and the exact time on a core from
# /proc/<pid>/task/*/schedstat), its share of one core, and its resident
# memory (current and peak). The serial run watches the machine's real USB bus
# (udev), as a user's program does: the simulated bus of the tests and the
# demo polls its folder every 150 ms, which alone costs about 0.15 % of a core.
# For the serial medium it also counts the polls in that time (the probes
# zo-devsim answered) and prints the CPU of one poll (all threads).
# BUILD=<dir> picks the build folder (build/bench); GL=<value> sets
# QT_XCB_GL_INTEGRATION for a comparison run (by default the program leaves
# Qt's GL integration out by itself); LOGFILE=1 adds -logfile; MEDIA=serial
# (or drive) measures one medium only; STRACE=1 then follows the serial run
# with as long a run under `strace -c -f` and prints the system calls of one
# poll, by call.
# Beside the serial run, over the same seconds, it measures the reference of
# a poll: bench_wakeup, a thread woken once a second by a Qt timer and
# nothing else (row "wake-up"). A poll cannot cost less than one such
# wake-up; the line after the table says what a poll costs above it.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/tools/deps.sh"
zo_ensure_packages "${ZO_DEPS[@]}" || exit 1
seconds=${1:-60}
build="${BUILD:-$here/build/bench}"
if ! grep -qs '^ZO_BUILD_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZO_BUILD_TESTS=OFF -DZO_BUILD_BENCH=ON >/dev/null || exit 1
fi
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zaduzevov-ozirudo zo-devsim bench_wakeup >/dev/null ||
    exit 1
prog="$build/src/zaduzevov-ozirudo"
devsim="$build/tools/devsim/zo-devsim"
wakeup="$build/bench/bench_wakeup"
work=$(mktemp -d "${TMPDIR:-/tmp}/zo-idle.XXXXXX")
pids=()
cleanup() {
    local p
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        p=${pids[$i]}
        kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
wait_for() { # seconds command...
    local limit=$(( $(date +%s) + $1 )); shift
    until "$@"; do
        [ "$(date +%s)" -ge "$limit" ] && return 1
        sleep 0.2
    done
}
started() { # session folder: the program's output says the engine runs
    grep -qF "ClipboardEngine : Started" "$1/program.log"
}
ticks() { # pid: user + system clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}
runtime_ns() { # pid: time on a core of all its threads
    cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%d", s }'
}
kb() { # pid field
    awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

: >"$work/displayfd"
Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3>"$work/displayfd" >"$work/x.log" 2>&1 &
pids+=($!)
wait_for 15 grep -q '[0-9]' "$work/displayfd" || { echo "idle: Xvfb did not start" >&2; exit 1; }
display=":$(tr -dc 0-9 <"$work/displayfd")"
DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 120 --height 32 >/dev/null 2>&1 &
pids+=($!)

probes() { # devsim log: probes answered so far
    grep -c -- '<- probe' "$1"
}

printf '%-7s %8s %8s %9s %9s %9s %9s %7s %9s\n' medium seconds ticks "CPU ms" "% core" "RSS MB" "peak MB" polls "ms/poll"
for medium in ${MEDIA:-drive serial}; do
    d="$work/$medium"
    mkdir -p "$d"/{config/Norvale,run,tmp,reg,bus,ports}
    chmod 700 "$d/run"
    bus=
    if [ "$medium" = drive ]; then
        bus="$d/bus"
        mkdir -p "$bus/vid_3538&pid_0042"
        printf '[config_main]\ngeneral.app.usb_transfer_enabled=1\ngeneral.app.com_transfer_enabled=0\n'
    else
        "$devsim" --no-stdin --port "$d/ports:3" >"$d/devsim.log" 2>&1 &
        pids+=($!)
        wait_for 15 grep -q READY "$d/devsim.log" || { echo "idle: zo-devsim did not start" >&2; exit 1; }
        printf '[config_main]\ngeneral.app.usb_transfer_enabled=0\ngeneral.app.com_transfer_enabled=1\n'
    fi >"$d/config/Norvale/Zaduzevov Ozirudo.ini"
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ${GL:+QT_XCB_GL_INTEGRATION=$GL} DISPLAY="$display" \
        XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d/run" TMPDIR="$d/tmp" ZO_REGISTRY_DIR="$d/reg" \
        ${bus:+ZO_USB_SIM_DIR=$bus} ZO_COM_PORT_DIR="$d/ports" "$prog" ${LOGFILE:+-logfile} >"$d/program.log" 2>&1 &
    pid=$!
    pids+=($pid)
    if ! wait_for 40 started "$d"; then
        echo "idle: the program did not start ($medium)" >&2
        tail -5 "$d/program.log" >&2
        exit 1
    fi
    ref=
    if [ "$medium" = serial ]; then
        "$wakeup" >"$d/wakeup.log" 2>&1 &
        ref=$!
        pids+=($ref)
        wait_for 15 grep -q READY "$d/wakeup.log" || { echo "idle: bench_wakeup did not start" >&2; exit 1; }
    fi
    sleep 5 # settles: the medium is found, the first polls run
    polls_before=0
    [ "$medium" = serial ] && polls_before=$(probes "$d/devsim.log")
    before=$(ticks "$pid")
    before_ns=$(runtime_ns "$pid")
    [ -n "$ref" ] && ref_before=$(ticks "$ref") && ref_before_ns=$(runtime_ns "$ref")
    sleep "$seconds"
    after=$(ticks "$pid")
    after_ns=$(runtime_ns "$pid")
    [ -n "$ref" ] && ref_after=$(ticks "$ref") && ref_after_ns=$(runtime_ns "$ref")
    polls=0
    [ "$medium" = serial ] && polls=$(( $(probes "$d/devsim.log") - polls_before ))
    used=$((after - before))
    us=$(( (after_ns - before_ns) / 1000 ))
    awk -v m="$medium" -v s="$seconds" -v u="$used" -v us="$us" -v rss="$(kb "$pid" VmRSS)" -v hwm="$(kb "$pid" VmHWM)" \
        -v n="$polls" 'BEGIN { printf "%-7s %8d %8d %9d %9.3f %9.1f %9.1f %7d %9s\n", m, s, u, us / 1000, us / (10000 * s),
                               rss / 1024, hwm / 1024, n, (n > 0 ? sprintf("%.3f", us / 1000 / n) : "-") }'
    if [ -n "$ref" ]; then
        # The reference wakes once a second: as many wake-ups as seconds.
        ref_us=$(( (ref_after_ns - ref_before_ns) / 1000 ))
        awk -v s="$seconds" -v u="$((ref_after - ref_before))" -v us="$ref_us" -v rss="$(kb "$ref" VmRSS)" \
            -v hwm="$(kb "$ref" VmHWM)" -v poll_us="$us" -v n="$polls" \
            'BEGIN { printf "%-7s %8d %8d %9d %9.3f %9.1f %9.1f %7d %9.3f\n", "wake-up", s, u, us / 1000, us / (10000 * s),
                            rss / 1024, hwm / 1024, s, us / 1000 / s
                     if (n > 0)
                         printf "a poll costs %.3f ms of CPU above one wake-up of a thread (%.3f ms here)\n",
                                poll_us / 1000 / n - us / 1000 / s, us / 1000 / s }'
        kill "$ref"; wait "$ref" 2>/dev/null
    fi
    if [ "$medium" = serial ] && [ -n "${STRACE:-}" ]; then
        polls_before=$(probes "$d/devsim.log")
        timeout -s INT "$seconds" strace -c -f -p "$pid" -o "$work/strace.txt" 2>/dev/null
        polls=$(( $(probes "$d/devsim.log") - polls_before ))
        echo "system calls of one poll ($polls polls under strace):"
        awk -v n="$polls" '$NF ~ /^[a-z_0-9]+$/ && $NF != "total" && $4 ~ /^[0-9]+$/ && n > 0 {
                printf "  %-16s %7.1f\n", $NF, $4 / n; t += $4 }
            END { if (n > 0) printf "  %-16s %7.1f\n", "total", t / n }' "$work/strace.txt"
    fi
    kill "$pid"; wait "$pid" 2>/dev/null
done
