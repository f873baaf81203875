#!/bin/bash
# tsudev in a board: insmod refused on an unprogrammed FPGA, loaded once it
# is programmed; a second insmod says "File exists"; rmmod and insmod again;
# a program opens /dev/tsudev through the device access layer, steps the
# clock, and select()s and reads the stamps the FPGA model is given.
set -euo pipefail
exec "$KVT_SRC/board/run" --timeout 60 -- /bin/bash -s <<'INSIDE'
set -euo pipefail
ctl=$KVT_BUILD/board/kvt_board_ctl
probe=$KVT_BUILD/tests/tsudev/tsudev_probe
fail() { echo "FAIL: $*"; "$ctl" dmesg || true; exit 1; }

[ -S /dev/kvt_board ] || fail "no board process"
# The start-up programmed the FPGA: take its configuration away again.
"$ctl" fpga-unprogram
[ ! -e /dev/tsudev ] || fail "/dev/tsudev before the driver"
if out=$(insmod /lib/modules/tsudev.ko 2>&1); then fail "insmod on an unprogrammed FPGA succeeded"; fi
[ "$out" = "insmod: error inserting '/lib/modules/tsudev.ko': -1 Operation not permitted" ] || fail "insmod said: $out"
"$ctl" dmesg | grep -qx '<3>tsudev: Wrong intf. version FFh, expected: 10h' || fail "no refusal line"
[ ! -e /dev/tsudev ] || fail "/dev/tsudev after a refused load"

"$ctl" fpga-program version=0x30
insmod /lib/modules/tsudev.ko || fail "insmod on a programmed FPGA"
if out=$(insmod /lib/modules/tsudev.ko 2>&1); then fail "second insmod succeeded"; fi
[[ $out == *"File exists" ]] || fail "second insmod said: $out"
[ "$("$ctl" dmesg | grep -c 'Module loaded')" = 1 ] || fail "init ran twice"
lsmod | grep -q '^tsudev 16384 0 - Live 0x' || fail "lsmod: $(lsmod)"
rmmod tsudev || fail "rmmod"
[ ! -e /dev/tsudev ] || fail "/dev/tsudev after rmmod"
if out=$(rmmod tsudev 2>&1); then fail "rmmod of an unloaded module"; fi
[ "$out" = "rmmod: ERROR: Module tsudev is not currently loaded" ] || fail "rmmod said: $out"
insmod /lib/modules/tsudev.ko || fail "insmod after rmmod"
[ -S /dev/tsudev ] || fail "no /dev/tsudev"

"$probe" 3 > /tmp/probe.out 2>&1 &
pid=$!
for _ in $(seq 1 400); do
    grep -q '^ready' /tmp/probe.out && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.025
done
grep -q '^ready' /tmp/probe.out || { cat /tmp/probe.out; fail "the probe did not get ready"; }
sleep 0.2 # the probe is in select()
for s in 1 2 3; do "$ctl" fifo-push rx now now $s; done
wait $pid || { cat /tmp/probe.out; fail "probe"; }
grep -q '^ok 3 stamps' /tmp/probe.out || fail "probe output: $(cat /tmp/probe.out)"
"$ctl" fpga-state | grep -qx 'interleaved 0' || fail "a register sequence was interleaved"
grep -q 'ioctl tsudev pid=[0-9]* comm=tsudev_probe cmd=0x80104503 arg=0x8 result=-14' /var/log/board-journal.log ||
    fail "journal lacks the EFAULT ioctl"
grep -q 'cmd insmod /lib/modules/tsudev.ko' /var/log/board-journal.log || fail "journal lacks the insmod"
grep -q 'kernel: tsudev: Module loaded (04.03.2013)' /var/log/messages || fail "kernel log not in syslog"
echo "board test ok"
INSIDE
