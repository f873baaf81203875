#!/bin/bash
# The TSU clock model steered through /dev/tsudev, its true error read on the
# board's control socket: a slew changes the error by exactly what the driver
# programs (a large one only partly within its span), a step sets it, and a
# DAC change changes the rate by the model's gain per count.
set -euo pipefail
exec "$KVT_SRC/board/run" --timeout 60 -- /bin/bash -s <<'INSIDE'
set -euo pipefail
ctl=$KVT_BUILD/board/kvt_board_ctl
probe=$KVT_BUILD/tests/fpga/tsu_clock_probe
fail() { echo "FAIL: $*"; "$ctl" tsu || true; exit 1; }
err() { "$ctl" tsu | sed -n 's/^error_ns //p'; }
rate() { "$ctl" tsu | sed -n 's/^rate_ppb //p'; }

insmod /lib/modules/tsudev.ko || fail "tsudev"
"$ctl" tsu-set y_off_ppb=0 dac=2048 wander_ppb=0
[ "$(rate)" = 0.000 ] || fail "rate $(rate) at the DAC centre"

# TSU 1000 ns ahead: retarded by 1000 steps of 1 ns, one every 2048 cycles (41 ms in all).
e0=$(err); "$probe" slew 1000 1 950 || fail "slew"; sleep 0.2
[ $(( $(err) - e0 )) = -1000 ] || fail "slew -1000 moved the error by $(( $(err) - e0 ))"

# TSU 500 ms behind over a 950 ms span: 47,500,000 steps of 7 ns, 332,500,000 ns in the span.
e0=$(err); "$probe" slew 500000000 0 950 || fail "slew"; sleep 1.2
[ $(( $(err) - e0 )) = 332500000 ] || fail "slew +500 ms moved the error by $(( $(err) - e0 ))"

# A step 5 s ahead of the reference.
"$probe" step-ahead 5000000000 || fail "step"
d=$(( $(err) - 5000000000 ))
[ "${d#-}" -lt 5000000 ] || fail "after a step of 5 s the error is off by $d ns"

# 200 counts of 0.5 ppb: 100 ppb, 100 ns a second.
"$ctl" tsu-set gain_ppb=0.5 dac=2248
[ "$(rate)" = 100.000 ] || fail "rate $(rate) at DAC 2248"
e0=$(err); sleep 2; e1=$(err)
d=$(( e1 - e0 - 200 ))
[ "${d#-}" -le 10 ] || fail "over 2 s at 100 ppb the error moved by $(( e1 - e0 ))"
"$ctl" tsu-set dac=99999
"$ctl" tsu | grep -qx "dac 4095" || fail "the DAC is not clamped to 12 bits"
echo "tsu clock board test passed"
INSIDE
