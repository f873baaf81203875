# Sourced by the system tests (which are skipped without ptp4l and tshark): two network namespaces $nsA (10.77.0.1) and
# $nsB (10.77.0.2) joined by the veth pair $ifA/$ifB, a scratch directory
# $work, and a cleanup on exit that stops every process in $pids and removes
# all of it.
for _need in ip ping ptp4l tshark; do
  command -v $_need >/dev/null || { echo "SKIP: $_need missing (scripts/setup.sh installs it)"; exit 0; }
done

tag=kvt$$
nsA=${tag}A; nsB=${tag}B
ifA=${tag}a; ifB=${tag}b
work=$(mktemp -d /tmp/${tag}.XXXXXX)
pids=()
netns_pair_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del $nsA 2>/dev/null || true
  ip netns del $nsB 2>/dev/null || true
  rm -rf "$work"
}
trap netns_pair_cleanup EXIT
trap 'exit 1' INT TERM HUP # so that a stopped test still cleans up

ip netns add $nsA
ip netns add $nsB
ip link add $ifA type veth peer name $ifB
ip link set $ifA netns $nsA
ip link set $ifB netns $nsB
ip -n $nsA addr add 10.77.0.1/24 dev $ifA
ip -n $nsB addr add 10.77.0.2/24 dev $ifB
for ns in $nsA $nsB; do ip -n $ns link set lo up; done
ip -n $nsA link set $ifA up
ip -n $nsB link set $ifB up
# Resolve the neighbours now: datagrams sent before that may wait or be dropped.
for _ in $(seq 20); do ip netns exec $nsB ping -c1 -W1 10.77.0.1 >/dev/null 2>&1 && break; done

# start_capture FILE: tshark on $ifB, PTP ports only, until stop_capture.
start_capture() {
  ip netns exec $nsB tshark -n -q -i $ifB -f 'udp port 319 or udp port 320' -F pcap -w "$1" \
    >$work/tshark.log 2>&1 &
  capture_pid=$!
  pids+=($capture_pid)
  # tshark says "Capturing" a moment before the capture really runs.
  for _ in $(seq 200); do grep -q Capturing $work/tshark.log && { sleep 1; return 0; }; sleep 0.1; done
  echo "tshark did not start capturing"; cat $work/tshark.log; return 1
}
stop_capture() {
  sleep 0.5
  kill -INT $capture_pid 2>/dev/null || true
  wait $capture_pid 2>/dev/null || true
}

# A ptp4l unicast master (negotiation responder) in $nsA; it reaches MASTER
# about 2 s after its start. wait_ptp4l_master waits for that.
start_ptp4l_master() {
  cat > $work/master.cfg <<CFG
[global]
time_stamping		software
free_running		1
unicast_listen		1
hybrid_e2e		1
inhibit_multicast_service	1
masterOnly		1
logAnnounceInterval	0
announceReceiptTimeout	2
uds_address		$work/master.uds
CFG
  ip netns exec $nsA ptp4l -f $work/master.cfg -i $ifA -m >$work/master.log 2>&1 &
  pids+=($!)
}
wait_ptp4l_master() {
  for _ in $(seq 200); do grep -q 'assuming the grand master role' $work/master.log && return 0; sleep 0.1; done
  echo "ptp4l did not become master"; cat $work/master.log; return 1
}
