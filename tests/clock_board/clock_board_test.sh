#!/bin/bash
# The clock interface's time-stamp path in a booted board.
set -uo pipefail
"$KVT_SRC/board/run" --timeout 60 --build "$KVT_BUILD" -- \
    env KVT_BUILD="$KVT_BUILD" /bin/bash "$KVT_SRC/tests/clock_board/clock_board_inside.sh"
rc=$?
[ $rc = 0 ] || { echo "FAIL: time-stamp path in a board ($rc)"; exit 1; }
echo "ok: time-stamp path in a board"
