# Shared by the board tests, on this machine and inside boards.
# shellcheck shell=bash
set -uo pipefail
: "${KVT_SRC:?KVT_SRC must name the source tree}" "${KVT_BUILD:?KVT_BUILD must name the build tree}"
RUN=$KVT_SRC/board/run
PROBE=$KVT_BUILD/tests/board/board_privilege_probe
checks=0
failures=0

# check "what" COMMAND...: one check, reported only when it fails.
check() {
    local what=$1
    shift
    checks=$((checks + 1))
    if ! "$@"; then
        failures=$((failures + 1))
        echo "FAILED: $what" >&2
    fi
}

# Ends a test script: its status says whether every check held.
finish() {
    local name=${0##*/}
    [ "$name" = bash ] && name="inside the board"
    echo "$name: $((checks - failures)) of $checks checks held"
    [ "$failures" -eq 0 ]
}

# Waits up to $1 seconds for COMMAND... to succeed.
eventually() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 20; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    "$@"
}

has_line() { # has_line FILE LINE: FILE holds exactly LINE
    grep -qxF -- "$2" "$1"
}

# ---- What a board leaves alone on this machine ----------------------------------
# Kernel parameters, the module's System V segments, board programs in this
# machine's own PID namespace, and the clock. machine_before takes the picture
# before a board; check_machine_untouched compares afterwards.
machine_state() {
    local f
    for f in kernel/panic kernel/panic_on_oops net/ipv4/conf/all/rp_filter; do
        echo "$f $(cat /proc/sys/$f)"
    done
    # The System V segments of the module's keys (3678-3681).
    ipcs -m | awk '$1 ~ /^0x00000e5[ef]$|^0x00000e6[01]$/ {print "shm", $1}'
    # Programs of a board that would run in this machine's own PID namespace:
    # boards have PID and mount namespaces of their own, so one of these has
    # a board's files but this machine's PIDs. Processes of this machine that
    # only share the names (other tests make such) keep its mount namespace.
    local pid_ns mnt_ns p
    pid_ns=$(readlink /proc/self/ns/pid)
    mnt_ns=$(readlink /proc/self/ns/mnt)
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$pid_ns" ] || continue
        [ "$(readlink "$p/ns/mnt" 2>/dev/null)" != "$mnt_ns" ] || continue
        case $(cat "$p/comm" 2>/dev/null) in
        kvtctrl | vigild | kvt_ptp2d* | udhcpc | kvtctrl_fake_pt*) echo "process $(cat "$p/comm")" ;;
        esac
    done | sort
}
clock_offset() { # realtime minus monotonic, in ms
    python3 -c 'import time; print(int((time.time() - time.monotonic()) * 1000))'
}
machine_before() {
    machine_state_before=$(machine_state)
    machine_clock_before=$(clock_offset)
}
check_machine_untouched() {
    local after drift
    after=$(machine_state)
    check "this machine's kernel parameters, segments and processes are untouched" \
        [ "$machine_state_before" = "$after" ]
    [ "$machine_state_before" = "$after" ] || diff <(echo "$machine_state_before") <(echo "$after") >&2
    drift=$(($(clock_offset) - machine_clock_before))
    check "this machine's clock was not set (moved ${drift} ms)" [ "${drift#-}" -lt 500 ]
}
