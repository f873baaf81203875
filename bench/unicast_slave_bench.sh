#!/bin/bash
# Benchmark: the unicast slave against ptp4l as unicast master for a fixed
# time, with ptp4l as a second (free-running) slave of the same master for
# scale. Prints time to lock, the true TSU error after lock, ptp4l's own
# offset noise and the CPU time per minute of each.
#
# usage: bench/unicast_slave_bench.sh [BUILD] [SECONDS]   (as root; default build, 300 s)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-300}
src=$(cd "$(dirname "$0")/.." && pwd)
exec "$src/bench/unicast_slave_run.sh" "$build" "$seconds" reference
