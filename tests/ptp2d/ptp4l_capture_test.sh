#!/bin/bash
# A real ptp4l unicast exchange, captured here and read back through our
# message readers, frame analyser and message handler beside tshark.
#
# Two network namespaces joined by a veth pair: ptp4l as unicast master
# (negotiation responder) in one, ptp4l as unicast client in the other, both
# with software time stamps and free-running (the machine's clock is never
# touched). tshark captures on the client's side until the master has sent
# Syncs, Follow_Ups and Delay_Resps; msg_capture_check then compares.
set -euo pipefail
: "${KVT_BUILD:?}"
check=$KVT_BUILD/tests/ptp2d/msg_capture_check
source "$(dirname "$0")/netns_pair.sh"

cat > $work/client.cfg <<CFG
[global]
time_stamping		software
free_running		1
freq_est_interval	0
slaveOnly		1
unicast_req_duration	30
uds_address		$work/client.uds

[unicast_master_table]
table_id		1
logQueryInterval	0
UDPv4			10.77.0.1

[$ifB]
unicast_master_table	1
CFG

start_capture $work/cap.pcap
start_ptp4l_master
sleep 0.3
ip netns exec $nsB ptp4l -f $work/client.cfg -i $ifB -m >$work/client.log 2>&1 &
pids+=($!)

# The client reports its first offset once Sync, Follow_Up and Delay_Resp have flowed.
for _ in $(seq 300); do
  [ "$(grep -c 'master offset' $work/client.log || true)" -ge 3 ] && break
  sleep 0.1
done
sleep 1
kill "${pids[2]}" "${pids[1]}" 2>/dev/null || true
stop_capture

if ! "$check" $work/cap.pcap 10.77.0.2; then
  echo "--- client log"; tail -20 $work/client.log
  exit 1
fi
