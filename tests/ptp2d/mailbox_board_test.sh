#!/bin/bash
# Mailbox files of the unicast-slave daemon in a booted board: every operator
# command in external_command, and the timescale file of a master.
set -uo pipefail
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
sed 's/^\(Debug Mode active *\[BOOL\]\):0$/\1:2/' "$KVT_SRC/tests/cfg/golden/ptp2_global_configuration.default" \
    >"$config/ptp2_global_configuration"
grep -q 'Debug Mode active.*:2$' "$config/ptp2_global_configuration" || { echo "FAIL: config seed"; exit 1; }

"$KVT_SRC/board/run" --timeout 90 --build "$KVT_BUILD" --config "$config" -- \
    env KVT_BUILD="$KVT_BUILD" /bin/bash "$KVT_SRC/tests/ptp2d/mailbox_board_inside.sh"
rc=$?
[ $rc = 0 ] || { echo "FAIL: mailbox files in a board ($rc)"; exit 1; }
