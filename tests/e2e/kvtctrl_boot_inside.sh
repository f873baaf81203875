#!/bin/bash
# Inside a board booted as a whole device, ptp4l as unicast master on its LAN:
# the start-up's kvtctrl has loaded the driver and started vigild and the
# unicast-slave build, which reaches SLAVE; then kvtctrl's supervision keeps
# all three as they are.
. "$KVT_SRC/tests/board/lib.sh"
trace=$KVT_SYSTEM_TRACE
cmdlog=/var/log/board-commands.log
msgs=/var/log/messages
probe=$KVT_BUILD/bench/kvt_sync_probe

n_lines() { grep -cxF -- "$2" "$1"; }
n_procs() { pidof "$1" | wc -w; }
port_state() { "$probe" | cut -d' ' -f1; }
in_slave() { [ "$(port_state)" = 9 ]; }

check "kvtctrl runs as a daemon" eventually 10 grep -qF "kvtctrl became daemon" "$msgs"
check "kvtctrl loaded tsudev" eventually 10 has_line "$trace" "insmod /lib/modules/tsudev.ko"
check "the driver is loaded once" eventually 5 bash -c "lsmod | grep -q '^tsudev ' && [ \$(grep -cx 'insmod /lib/modules/tsudev.ko' $cmdlog) = 1 ]"
check "the driver's device is there" [ -S /dev/tsudev ]
check "the unicast-slave build runs" eventually 20 bash -c '[ "$(pidof kvt_ptp2d_unicast_slave | wc -w)" = 1 ]'
check "it was started for role 1" grep -qF "kvtctrl: Starting PTP daemon as Unicast Slave (slave flag: 1)" "$msgs"

t0=$SECONDS
check "the daemon reaches SLAVE within 90 s" eventually 90 in_slave
echo "port state $(port_state) after $((SECONDS - t0)) s; state, offset, MPD: $("$probe")"

# More than ten passes of kvtctrl's one-second loop: a daemon or vigild
# whose heartbeat it misses would be restarted within them, a kvtctrl whose
# heartbeat vigild misses within twenty.
pids() { echo "$(pidof kvtctrl) / $(pidof vigild) / $(pidof kvt_ptp2d_unicast_slave)"; }
p1=$(pids)
sleep 14
p2=$(pids)
check "kvtctrl, vigild and the daemon are the same single processes ($p1, then $p2)" [ "$p1" = "$p2" ]
check "one kvtctrl, one vigild, one daemon" [ "$(n_procs kvtctrl) $(n_procs vigild) $(n_procs kvt_ptp2d_unicast_slave)" = "1 1 1" ]
check "still in SLAVE" in_slave

check "vigild was started once" [ "$(n_lines "$trace" "vigild &")" = 1 ]
check "the unicast-slave build was started once" [ "$(n_lines "$trace" "kvt_ptp2d_unicast_slave & > /dev/null 2>&1")" = 1 ]
check "no other build was started" [ "$(grep -cE '^kvt_ptp2d(_unicast_master)? ' "$trace")" = 0 ]
check "no other build runs" [ "$(n_procs kvt_ptp2d)$(n_procs kvt_ptp2d_unicast_master)" = 00 ]
check "nobody restarted kvtctrl" [ "$(grep -cxE 'kvtctrl( .*)?' "$trace")" = 0 ]
check "no heartbeat was missed" bash -c "! grep -qE 'seems dead|restart kvtctrl' $msgs"
finish
