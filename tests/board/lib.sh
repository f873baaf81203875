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
