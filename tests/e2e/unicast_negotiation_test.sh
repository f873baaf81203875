#!/bin/bash
# Unicast negotiation of the unicast-slave daemon with ptp4l as unicast master.
#
# The board's configuration makes it a unicast slave (PTP Mode 1, PTP is
# slave 1) of 192.168.77.1, the LAN's address, with grants of 20 s. Inside the
# board (unicast_negotiation_inside.sh) the daemon first runs with no master
# on the LAN, then ptp4l is started there, and at last the daemon is stopped
# with SIGTERM; tshark captures on the LAN all along. The capture is judged
# here, against the marks the inside script left.
set -uo pipefail
: "${KVT_BUILD:?}" "${KVT_SRC:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/log"
sed -e 's/^\(PTP Mode *\[NUM\]\):.*/\1:1/' \
    -e 's/^\(PTP is slave *\[BOOL\]\):.*/\1:1/' \
    -e 's/^\(PTP Unicast IP address of master *\[IP\]\):.*/\1:192.168.77.1/' \
    -e 's/^\(PTP Unicast interval duration \[s\] *\[NUM\]\):.*/\1:20/' \
    -e 's/^\(Debug Mode active *\[BOOL\]\):.*/\1:2/' \
    "$KVT_SRC/tests/cfg/golden/ptp2_global_configuration.default" >"$work/config/ptp2_global_configuration"
for key in 'PTP Mode.*:1$' 'PTP is slave.*:1$' 'master *\[IP\]:192.168.77.1$' 'duration \[s\].*:20$'; do
    grep -q "$key" "$work/config/ptp2_global_configuration" || { echo "FAIL: configuration seed ($key)"; exit 1; }
done

"$KVT_SRC/board/run" --timeout 120 --build "$KVT_BUILD" --config "$work/config" --log-dir "$work/log" -- \
    /bin/bash "$KVT_SRC/tests/e2e/unicast_negotiation_inside.sh"
rc=$?
if [ $rc != 0 ]; then
    echo "FAIL: the board's part ended with $rc"
    tail -30 "$work/log/messages" 2>/dev/null
    exit 1
fi
python3 "$KVT_SRC/tests/e2e/negotiation_capture.py" "$work/log/fields.csv" "$work/log/marks" 20
rc=$?
[ $rc = 0 ] || { echo "--- daemon log (UC lines)"; grep -a "UC: \|GENERAL: Set Unicast\|GENERAL: Sending" "$work/log/messages" | tail -40; }
exit $rc
