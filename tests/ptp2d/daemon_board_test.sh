#!/bin/bash
# The unicast-slave daemon in a booted board, and without an IPv4 address.
set -uo pipefail
. "$KVT_SRC/tests/ptp2d/debug_config.sh"

"$KVT_SRC/board/run" --timeout 60 --build "$KVT_BUILD" --config "$config" -- \
    env KVT_BUILD="$KVT_BUILD" /bin/bash "$KVT_SRC/tests/ptp2d/daemon_board_inside.sh"
rc=$?
[ $rc = 0 ] || { echo "FAIL: daemon in a board ($rc)"; exit 1; }

"$KVT_SRC/board/run" --timeout 30 --build "$KVT_BUILD" --no-addr -- \
    timeout 20 "$KVT_BUILD/ptp2d/kvt_ptp2d_unicast_slave"
rc=$?
[ $rc = 1 ] || { echo "FAIL: without an IPv4 address the daemon ends with 1, got $rc"; exit 1; }
echo "ok: without an IPv4 address the daemon ends with exit code 1"
