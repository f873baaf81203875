#!/bin/bash
# Mailbox files of the unicast-slave daemon in a booted board: every operator
# command in external_command, and the timescale file of a master.
set -uo pipefail
. "$KVT_SRC/tests/ptp2d/debug_config.sh"

"$KVT_SRC/board/run" --timeout 90 --build "$KVT_BUILD" --config "$config" -- \
    env KVT_BUILD="$KVT_BUILD" /bin/bash "$KVT_SRC/tests/ptp2d/mailbox_board_inside.sh"
rc=$?
[ $rc = 0 ] || { echo "FAIL: mailbox files in a board ($rc)"; exit 1; }
