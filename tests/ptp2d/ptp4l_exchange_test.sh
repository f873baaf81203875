#!/bin/bash
# Every message type our handler builds goes over a veth pair and is read by
# tshark's dissector off the wire; then our Delay_Req must be answered by a
# ptp4l unicast master and its Delay_Resp paired by our handler with the
# request. (The frames go out before ptp4l starts: a Pdelay_Req on its
# end-to-end port would make it FAULTY for 16 s.)
set -euo pipefail
: "${KVT_BUILD:?}"
tool=$KVT_BUILD/tests/ptp2d/msg_veth_exchange
source "$(dirname "$0")/netns_pair.sh"

start_capture $work/cap.pcap
rc=0
ip netns exec $nsB "$tool" frames 10.77.0.1 || rc=1
start_ptp4l_master
wait_ptp4l_master
ip netns exec $nsB "$tool" delay 10.77.0.1 20 || rc=1
stop_capture
"$tool" check $work/cap.pcap 10.77.0.2 || rc=1
if [ $rc -ne 0 ]; then echo "--- ptp4l master log"; tail -20 $work/master.log; fi
exit $rc
