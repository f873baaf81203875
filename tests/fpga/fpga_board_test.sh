#!/bin/bash
# The FPGA loader in a board: the start-up loads it and tsudev then loads;
# a configuration with a bad CRC, and a status line that never rises, fail
# the load with -EIO and the line of the failed step, and tsudev refuses;
# a configuration of another interface version loads and tsudev refuses it.
set -euo pipefail
exec "$KVT_SRC/board/run" --timeout 80 -- /bin/bash -s <<'INSIDE'
set -euo pipefail
ctl=$KVT_BUILD/board/kvt_board_ctl
fail() { echo "FAIL: $*"; "$ctl" dmesg || true; "$ctl" cfgport || true; exit 1; }
has() { "$ctl" dmesg | grep -qxF -- "$1" || fail "no kernel line \"$1\""; }
port() { "$ctl" cfgport | sed -n "s/^$1 //p"; }
tsudev_refused() {
    if out=$(insmod /lib/modules/tsudev.ko 2>&1); then fail "tsudev loaded on $1"; fi
    has "<3>tsudev: Wrong intf. version $2h, expected: 10h"
    [ ! -e /dev/tsudev ] || fail "/dev/tsudev after a refused load"
}

# Booted: the start-up ran the loader.
has "<1>fpga loading"
has "<6>fpga: programmed 249908 bytes successfully."
grep -qx "insmod /lib/modules/fpga.ko" /var/log/board-commands.log || fail "the start-up did not insmod fpga"
[ "$(port result)" = done ] && [ "$(port extra_clocks)" = 50 ] || fail "configuration port after boot"
"$ctl" fpga-state | grep -qx "msc1 0x7ff9.*" || fail "MSC1: $("$ctl" fpga-state | grep msc1)"
insmod /lib/modules/tsudev.ko || fail "tsudev after the start-up"
rmmod tsudev

# Another configuration: its CRC is wrong.
if out=$(insmod /lib/modules/fpga_badcrc.ko 2>&1); then fail "fpga_badcrc loaded"; fi
[ "$out" = "insmod: error inserting '/lib/modules/fpga_badcrc.ko': -1 Input/output error" ] || fail "insmod said: $out"
has "<4>fpga: FPGA programming failed at #3"
has "<4>fpga: failed to program FPGA, rc: -2"
[ "$(port result)" = bad-crc ] && [ "$(port extra_clocks)" = 0 ] || fail "extra clocks after a bad CRC"
tsudev_refused "a bad CRC" FF

# The status line never rises after the program pulse.
rmmod fpga
has "<1>fpga unloading"
"$ctl" fault cfgstatus=1
start=$(date +%s%N)
if out=$(insmod /lib/modules/fpga.ko 2>&1); then fail "fpga loaded without status"; fi
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$out" = "insmod: error inserting '/lib/modules/fpga.ko': -1 Input/output error" ] || fail "insmod said: $out"
has "<4>fpga: * wait timed out *"
has "<4>fpga: failed to program FPGA, rc: -1"
[ "$took" -ge 90 ] || fail "the wait gave up after $took ms, before 10 ticks"
[ "$(port octets)" = 0 ] || fail "data was shifted without status"
tsudev_refused "a silent FPGA" FF
"$ctl" fault cfgstatus=0

# A configuration of interface version 11h programs the FPGA; tsudev refuses it.
insmod /lib/modules/fpga_intf11.ko || fail "fpga_intf11"
tsudev_refused "interface 11h" 11
rmmod fpga_intf11

# Loading again configures the FPGA again.
pulses=$(port pulses)
insmod /lib/modules/fpga.ko || fail "fpga again"
[ "$(port pulses)" = $((pulses + 1)) ] || fail "no new program pulse"
insmod /lib/modules/tsudev.ko || fail "tsudev after reloading fpga"
echo "fpga board test passed"
INSIDE
