#!/bin/bash
# The unicast-slave daemon in a booted board, and without an IPv4 address.
set -uo pipefail
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
sed 's/^\(Debug Mode active *\[BOOL\]\):0$/\1:2/' "$KVT_SRC/tests/cfg/golden/ptp2_global_configuration.default" \
    >"$config/ptp2_global_configuration"
grep -q 'Debug Mode active.*:2$' "$config/ptp2_global_configuration" || { echo "FAIL: config seed"; exit 1; }

"$KVT_SRC/board/run" --timeout 60 --build "$KVT_BUILD" --config "$config" -- \
    env KVT_BUILD="$KVT_BUILD" /bin/bash "$KVT_SRC/tests/ptp2d/daemon_board_inside.sh"
rc=$?
[ $rc = 0 ] || { echo "FAIL: daemon in a board ($rc)"; exit 1; }

"$KVT_SRC/board/run" --timeout 30 --build "$KVT_BUILD" --no-addr -- \
    timeout 20 "$KVT_BUILD/ptp2d/kvt_ptp2d_unicast_slave"
rc=$?
[ $rc = 1 ] || { echo "FAIL: without an IPv4 address the daemon ends with 1, got $rc"; exit 1; }
echo "ok: without an IPv4 address the daemon ends with exit code 1"
