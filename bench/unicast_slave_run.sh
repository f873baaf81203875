#!/bin/bash
# Boots a board configured as unicast slave of the LAN's 192.168.77.1 and runs
# sync_run_inside.sh in it. usage: unicast_slave_run.sh BUILD SECONDS [reference]
# The board is cabled straight to the master's port (board/run --direct);
# KVT_SYNC_BOARD_OPTS replaces that option (empty: the board on the LAN's
# bridge, whose kernel path adds some 25 us of jitter-laden delay here).
set -euo pipefail
build=$1
seconds=$2
src=$(cd "$(dirname "$0")/.." && pwd)
export KVT_SRC=$src KVT_BUILD=$build
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
sed -e 's/^\(PTP Mode *\[NUM\]\):.*/\1:1/' \
    -e 's/^\(PTP is slave *\[BOOL\]\):.*/\1:1/' \
    -e 's/^\(PTP Unicast IP address of master *\[IP\]\):.*/\1:192.168.77.1/' \
    "$src/tests/cfg/golden/ptp2_global_configuration.default" >"$config/ptp2_global_configuration"
"$src/board/run" --timeout $((seconds + 60)) --build "$build" --config "$config" ${KVT_SYNC_BOARD_OPTS---direct} -- \
    /bin/bash "$src/bench/sync_run_inside.sh" "$seconds" "${3:-}"
