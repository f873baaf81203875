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
for tool in ptp4l tshark ip; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done

tag=kvtmsg$$
nsA=${tag}A; nsB=${tag}B
work=$(mktemp -d /tmp/${tag}.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del $nsA 2>/dev/null || true
  ip netns del $nsB 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add $nsA
ip netns add $nsB
ip link add ${tag}a type veth peer name ${tag}b
ip link set ${tag}a netns $nsA
ip link set ${tag}b netns $nsB
ip -n $nsA addr add 10.77.0.1/24 dev ${tag}a
ip -n $nsB addr add 10.77.0.2/24 dev ${tag}b
for ns in $nsA $nsB; do ip -n $ns link set lo up; done
ip -n $nsA link set ${tag}a up
ip -n $nsB link set ${tag}b up

cat > $work/master.cfg <<CFG
[global]
time_stamping		software
free_running		1
unicast_listen		1
hybrid_e2e		1
inhibit_multicast_service	1
masterOnly		1
announceReceiptTimeout	2
uds_address		$work/master.uds
CFG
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

[${tag}b]
unicast_master_table	1
CFG

ip netns exec $nsB tshark -n -q -i ${tag}b -f 'udp port 319 or udp port 320' -F pcap -w $work/cap.pcap \
  >$work/tshark.log 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q Capturing $work/tshark.log && break; sleep 0.1; done
ip netns exec $nsA ptp4l -f $work/master.cfg -i ${tag}a -m >$work/master.log 2>&1 &
pids+=($!)
sleep 0.3
ip netns exec $nsB ptp4l -f $work/client.cfg -i ${tag}b -m >$work/client.log 2>&1 &
pids+=($!)

# The client reports its first offset once Sync, Follow_Up and Delay_Resp have flowed.
for _ in $(seq 300); do
  [ "$(grep -c 'master offset' $work/client.log || true)" -ge 3 ] && break
  sleep 0.1
done
sleep 1
kill "${pids[2]}" "${pids[1]}" 2>/dev/null || true
sleep 0.5
kill -INT "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true

if ! "$check" $work/cap.pcap 10.77.0.2; then
  echo "--- client log"; tail -20 $work/client.log
  exit 1
fi
