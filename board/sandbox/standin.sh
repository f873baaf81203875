# Sourced by every stand-in and logging wrapper of board/bin.
# shellcheck shell=bash

# Where the board keeps its trees (written by the board's boot).
# shellcheck disable=SC1091
[ -r /run/board/env ] && . /run/board/env

# One line per call: the program's name, then its arguments, separated by
# single blanks, appended to the board's command log.
BOARD_CMDLOG=/var/log/board-commands.log
board_log() {
    local IFS=' '
    printf '%s\n' "${0##*/}${*:+ $*}" >> "$BOARD_CMDLOG"
}

# Runs the real program of the same name, found outside board/bin.
board_real() {
    local name=${0##*/} d
    for d in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
        if [ -x "$d/$name" ]; then
            exec "$d/$name" "$@"
        fi
    done
    echo "$name: not found" >&2
    exit 127
}

# board_daemon detach|stay ARGS...: becomes a long-running process named like
# this stand-in, with ARGS as its arguments (killall and pidof find it by
# that name, ps shows the command line); "detach" detaches first, as daemons do.
board_daemon() {
    local detach=0
    [ "$1" = detach ] && detach=1
    shift
    KVT_BOARD_DETACH=$detach exec -a "${0##*/}" "$KVT_BUILD/board/sandbox/kvt-board-daemon" "$@"
}

# Is any of the words in $2... equal to $1?
board_has_arg() {
    local want=$1 a
    shift
    for a in "$@"; do
        [ "$a" = "$want" ] && return 0
    done
    return 1
}
