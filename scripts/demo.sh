#!/usr/bin/env bash
# The main job: a simulated board as unicast slave of a real PTP master.
#
# The board's /config (bench/unicast_slave_config.sh) makes it a unicast slave
# ("PTP Mode" 1, "PTP is slave" 1) of 192.168.77.1, cabled straight to the
# port of that master: linuxptp's ptp4l serves as unicast master with
# software time stamps (its clock is this machine's, which nothing here
# adjusts). The board boots as a whole device: its start-up runs kvtctrl,
# which brings the module up and starts the unicast-slave daemon. Each second
# the demo shows the daemon's port state, offset and mean path delay beside
# the true TSU error against the master's clock, then a summary.
# DEMO_SECONDS sets the length (default 90).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${DEMO_SECONDS:-90}
echo "demo: a board as unicast slave of ptp4l on its LAN, for $seconds s"
"$src/bench/unicast_slave_run.sh" "$build" "$seconds"
echo "demo: the board is gone; nothing of it is left on this machine"
