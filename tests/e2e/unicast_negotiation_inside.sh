#!/bin/bash
# Inside the board: the daemon without a master, then with ptp4l as master,
# then its stop; tshark on the LAN throughout. Marks (name, CLOCK_REALTIME)
# go to /var/log/marks, the capture's fields to /var/log/fields.csv.
set -uo pipefail
daemon=$KVT_BUILD/ptp2d/kvt_ptp2d_unicast_slave
marks=/var/log/marks
mark() { echo "$1 $(date +%s.%N)" >>"$marks"; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT

"$KVT_BUILD/board/kvt_board_ctl" fpga-program >/dev/null
insmod /lib/modules/tsudev.ko || exit 1


board-lan tshark -i lan0 -f 'udp port 319 or udp port 320' -w /var/log/cap.pcapng >/var/log/tshark.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Capturing on" /var/log/tshark.log && break; sleep 0.1; done

mark daemon
"$daemon" 2>/var/log/daemon.err &
daemon_pid=$!
# No master on the LAN: the requests repeat and the daemon runs on.
sleep 17
kill -0 $daemon_pid || { echo "FAIL: the daemon ended without a master"; exit 1; }
mark master
board-lan ptp4l -f "$KVT_SRC/bench/ptp4l_unicast_master.cfg" -i lan0 -m >/var/log/ptp4l.log 2>&1 &
pids+=($!)
# Grants, then two renewals of the 20-s grants.
sleep 27
kill -0 $daemon_pid || { echo "FAIL: the daemon ended"; exit 1; }
mark sigterm
kill -TERM $daemon_pid
wait $daemon_pid
rc=$?
mark stopped
[ $rc = 0 ] || { echo "FAIL: exit code $rc after SIGTERM"; exit 1; }
# ptp4l has dropped the contracts: its service stops.
sleep 4
mark end
cleanup
wait 2>/dev/null
tshark -r /var/log/cap.pcapng -Y ptp -T fields -E separator=, -E occurrence=a -E aggregator='|' \
    -e frame.time_epoch -e ip.src -e ip.dst -e ptp.v2.messagetype -e ptp.v2.messagelength \
    -e ptp.v2.sig.tlv.tlvType -e ptp.v2.sig.tlv.messageType -e ptp.v2.sig.tlv.durationField \
    -e ptp.v2.sig.tlv.logInterMessagePeriod -e _ws.malformed >/var/log/fields.csv 2>/dev/null
test -s /var/log/fields.csv || { echo "FAIL: empty capture"; exit 1; }
