#!/bin/bash
# Boots a board configured as unicast slave of the LAN's 192.168.77.1 as a
# whole device (its start-up runs kvtctrl, which starts the daemon) and runs
# sync_run_inside.sh in it. usage: unicast_slave_run.sh BUILD SECONDS [reference]
# The board is cabled straight to the master's port (board/run --direct);
# KVT_SYNC_BOARD_OPTS replaces that option (empty: the board on the LAN's
# bridge, whose kernel path adds some 25 us of jitter-laden delay here).
set -euo pipefail
build=$1
seconds=$2
src=$(cd "$(dirname "$0")/.." && pwd)
export KVT_SRC=$src KVT_BUILD=$build KVT_BOARD_KVTCTRL=1
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
"$src/bench/unicast_slave_config.sh" "$config"
"$src/board/run" --timeout $((seconds + 60)) --build "$build" --config "$config" ${KVT_SYNC_BOARD_OPTS---direct} -- \
    /bin/bash "$src/bench/sync_run_inside.sh" "$seconds" "${3:-}"
