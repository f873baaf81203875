#!/bin/bash
# Time stamps of PTP frames on the board's eth1, both directions, read back
# from /dev/tsudev: received ones carry the kernel's own receive stamp mapped
# to TSU time, sent ones near the sender's own transmit stamp (median printed);
# general messages give no record; then 2,000 frames a second for 10 s, none
# lost while the ring is read.
set -euo pipefail
exec "$KVT_SRC/board/run" --timeout 70 -- /bin/bash -s <<'INSIDE'
set -euo pipefail
ctl=$KVT_BUILD/board/kvt_board_ctl
probe=$KVT_BUILD/tests/timestamping/ts_probe
fail() { echo "FAIL: $*"; "$ctl" sniffer || true; exit 1; }

insmod /lib/modules/tsudev.ko || fail "tsudev"
"$ctl" sniffer | grep -qx "running 1" || fail "the start-up did not start the sniffer"
# A rate of zero: the TSU is the reference plus a constant the test reads.
"$ctl" tsu-set y_off_ppb=0 dac=2048 wander_ppb=0
e=$("$ctl" tsu | sed -n 's/^error_ns //p')

# Sent frames are stamped where they reach the far end of the veth, less the
# latency the sniffer measures with its own probes: at 50 a second, the rates
# at which PTP sends its event messages, the median stays within 1 us of the
# sender's own transmit stamp (within 0.3 us in runs here).
"$ctl" sniffer | awk '$1 == "latency_ns" && $2 > 0 {ok = 1} END {exit !ok}' || fail "no latency"
"$probe" "$e" 100 50 1000 || fail "100 messages each way"
"$probe" "$e" 100 50 1000 l2 || fail "100 IEEE 802.3 messages each way"
# A busy sender's frames leave faster than the probes: at 2,000 a second
# their stamps come within 1 to 2 us; here no frame may be lost.
"$probe" "$e" 10000 2000 3000 || fail "2,000 frames a second for 10 s"
"$ctl" sniffer | grep -qx "lost 0" || fail "the sniffer lost frames"

# The link drops and comes back (the LAN end of the cable): the sniffer's
# sockets report the lost interface once, and it goes on stamping without
# spinning over that report.
. /run/board/net
board-lan ip link set "$BOARD_LAN_PORT" down
sleep 0.5
board-lan ip link set "$BOARD_LAN_PORT" up
for _ in $(seq 50); do ip -o link show eth1 | grep -q LOWER_UP && break; sleep 0.1; done
sleep 1
pid=$(pgrep -x kvt_board | head -1)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(cpu)
sleep 2
ticks=$(($(cpu) - before))
[ "$ticks" -lt 50 ] || fail "the sniffer spins after the link came back ($ticks ticks of CPU in 2 s)"
"$probe" "$e" 100 50 1000 || fail "stamps after the link came back"
echo "timestamping board test passed"
INSIDE
