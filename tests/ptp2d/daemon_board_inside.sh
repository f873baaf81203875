#!/bin/bash
# Inside a booted board: the unicast-slave daemon's start, its once-a-second
# PTP state record, its priority and its ordered stop on SIGTERM.
set -uo pipefail
daemon=$KVT_BUILD/ptp2d/kvt_ptp2d_unicast_slave
probe=$KVT_BUILD/tests/ptp2d/ptp_state_probe
fail=0
check() { # description, command...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

timeout 10 "$daemon" 2>/tmp/nodev.err
check "without /dev/tsudev the daemon ends with 1" test $? = 1
check "it says why" grep -q "Failed to open device /dev/tsudev" /tmp/nodev.err
# The board's start-up: the FPGA programmed, then the driver inserted.
"$KVT_BUILD/board/kvt_board_ctl" fpga-program >/dev/null
insmod /lib/modules/tsudev.ko
: >/var/log/messages

"$daemon" 2>/tmp/daemon.err &
pid=$!
sleep 3.5
first=$("$probe")
sleep 2
second=$("$probe")
echo "record: $first"
echo "record: $second"
check "the daemon runs" kill -0 $pid
check "the write counter rises" test "$(field counter "$second")" -gt "$(field counter "$first")"
check "valid word 1" test "$(field valid "$second")" = 1
check "protocol version 2" test "$(field version "$second")" = 2
check "unicast flag 0x20" test $(( $(field flags "$second") & 0x20 )) = 32
check "port state 8 until a path delay exists" test "$(field port_state "$second")" = 8
check "UDP/IPv4 on port 1" test "$(field nw_prot "$second")" = 1
check "nice -20" test "$(ps -o ni= -p $pid | tr -d ' ')" = -20
kill -TERM $pid
wait $pid
rc=$?
check "exit code 0 after SIGTERM" test $rc = 0
after=$("$probe")
echo "record: $after"
check "the record is cleared" test "$(field zero "$after")" = 1
log=/var/log/messages
check "start line in syslog" grep -q "kvt_ptp2d (unicast) v1.13 kernel:" $log
check "start line on stderr" grep -q "^kvt_ptp2d: kvt_ptp2d (unicast) v1.13 kernel:" /tmp/daemon.err
check "debug level from the configuration" grep -q "Setting debug level to 2, source: 0" $log
check "GENERAL lines pass at level 2" grep -q "GENERAL: check state thread started" $log
check "FPGA version read at start" grep -q "PTP FPGA version: ..h, intf. version: ..h, features: ....h" $log
check "the port comes up at the first link check" grep -q 'PTP port state changed from "UNINITIALIZED" to "LISTENING", waiting for pathdelay ...' $log
check "up and running" grep -q "GENERAL: \*\*\* PTPv2 for KRVA up and running \*\*\*" $log
check "stopped" grep -q "GENERAL: \*\*\* PTPv2 stopped \*\*\*" $log
check "Exiting" grep -q "Exiting" /tmp/daemon.err
if [ $fail != 0 ]; then
    echo "--- syslog"; tail -40 $log; echo "--- stderr"; cat /tmp/daemon.err
fi
exit $fail
