#!/bin/bash
# The daemon's statistics files in a booted board whose unicast slave is
# locked to ptp4l as unicast master, cabled straight to its port.
set -uo pipefail
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
sed -e 's/^\(PTP Mode *\[NUM\]\):.*/\1:1/' \
    -e 's/^\(PTP is slave *\[BOOL\]\):.*/\1:1/' \
    -e 's/^\(PTP Unicast IP address of master *\[IP\]\):.*/\1:192.168.77.1/' \
    "$KVT_SRC/tests/cfg/golden/ptp2_global_configuration.default" >"$config/ptp2_global_configuration"
grep -q 'Unicast IP address of master.*:192.168.77.1$' "$config/ptp2_global_configuration" ||
    { echo "FAIL: config seed"; exit 1; }

"$KVT_SRC/board/run" --timeout 140 --build "$KVT_BUILD" --config "$config" --direct -- \
    /bin/bash "$KVT_SRC/tests/ptp2d/stats_locked_board_inside.sh"
rc=$?
[ $rc = 0 ] || { echo "FAIL: statistics files of a locked slave in a board ($rc)"; exit 1; }
