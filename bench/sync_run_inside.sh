#!/bin/bash
# Inside a board booted as a whole device (KVT_BOARD_KVTCTRL=1): ptp4l as
# unicast master on the LAN, the unicast-slave daemon that the board's
# kvtctrl starts, and once a second the daemon's port state, offset and
# mean path delay (kvt_ptp_state) beside the true TSU error against the
# master's clock (the board's clock model); then a summary.
#
# usage: sync_run_inside.sh SECONDS [reference]
#   reference: also run ptp4l as a free-running unicast slave of the same
#   master on the same LAN, for its own offset noise.
set -uo pipefail
seconds=$1
reference=${2:-}
probe=$KVT_BUILD/bench/kvt_sync_probe
ctl=$KVT_BUILD/board/kvt_board_ctl
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    ip netns del kvtref 2>/dev/null
    board-lan ip link del ref0 2>/dev/null
}
trap cleanup EXIT

# The board's start-up has started kvtctrl, which loads tsudev, sets the
# network up and then starts the daemon; the master comes up meanwhile.
master_ports=(-i lan0)
if [ -n "$reference" ]; then
    # ptp4l as a second slave, in a namespace of its own, on a link of its own
    # to a second port of the same master: the same kind of link as the
    # board's.
    cat >/tmp/reference.cfg <<CFG
[global]
time_stamping		software
free_running		1
freq_est_interval	0
slaveOnly		1
tx_timestamp_timeout	20
unicast_req_duration	60
uds_address		/run/ptp4l-reference

[unicast_master_table]
table_id		1
logQueryInterval	0
UDPv4			192.168.78.1

[kvtref0]
unicast_master_table	1
CFG
    ip netns add kvtref &&
        board-lan ip link add ref0 type veth peer name kvtref0 &&
        board-lan ip addr add 192.168.78.1/24 dev ref0 &&
        board-lan ip link set ref0 up &&
        { board-lan ip link set kvtref0 netns /run/netns/kvtref 2>/dev/null ||
              board-lan sh -c 'ip link set kvtref0 netns kvtref'; } || exit 1
    ip -n kvtref addr add 192.168.78.20/24 dev kvtref0
    ip -n kvtref link set lo up
    ip -n kvtref link set kvtref0 up
    master_ports+=(-i ref0)
fi
board-lan ptp4l -f "$KVT_SRC/bench/ptp4l_unicast_master.cfg" "${master_ports[@]}" -m >/var/log/ptp4l-master.log 2>&1 &
pids+=($!)
if [ -n "$reference" ]; then
    ip netns exec kvtref ptp4l -f /tmp/reference.cfg -i kvtref0 -m >/var/log/ptp4l-reference.log 2>&1 &
    pids+=($!)
fi

# As soon as the driver is there: a board that just booted, its TSU 3 ms off
# the master's time, its oscillator 1 ppm fast.
for ((i = 0; i < 1000; i++)); do [ -S /dev/tsudev ] && break; sleep 0.01; done
[ -S /dev/tsudev ] || { echo "no /dev/tsudev: kvtctrl did not bring the module up (KVT_BOARD_KVTCTRL=1?)" >&2; exit 1; }
"$ctl" tsu-set time_ns=$(( $(date +%s%N) + 3000000 )) y_off_ppb=1000 >/dev/null

daemon_pid() { pgrep -xf kvt_ptp2d_unicast_slave | head -1; }
for ((i = 0; i < 1500; i++)); do daemon=$(daemon_pid); [ -n "$daemon" ] && break; sleep 0.02; done
[ -n "$daemon" ] || { echo "kvtctrl started no kvt_ptp2d_unicast_slave" >&2; exit 1; }
start=$(date +%s.%N)
names=([1]=INITIALIZING [2]=FAULTY [3]=DISABLED [4]=LISTENING [5]=PRE_MASTER [6]=MASTER [7]=PASSIVE
       [8]=UNCALIBRATED [9]=SLAVE)
printf '%5s  %-13s %14s %12s %14s\n' "t [s]" "port state" "offset [ns]" "MPD [ns]" "true err [ns]"
: >/var/log/series
for ((i = 1; i <= seconds; i++)); do
    sleep 1
    read -r state offset mpd < <("$probe")
    err=$("$ctl" tsu | awk '$1 == "error_ns" {print $2}')
    t=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
    printf '%5s  %-13s %14s %12s %14s\n' "$t" "${names[$state]:-$state}" "$offset" "$mpd" "$err"
    echo "$t $state $offset $mpd $err" >>/var/log/series
done
# The daemon kvtctrl runs now (a new one if its supervision restarted it).
daemon=$(daemon_pid)
cpu=$([ -n "$daemon" ] && awk '{print ($14 + $15) / 100}' /proc/$daemon/stat || echo 0)
master=$(pgrep -f "ptp4l -f $KVT_SRC/bench/ptp4l_unicast_master.cfg" | head -1)
mcpu=$([ -n "$master" ] && awk '{print ($14 + $15) / 100}' /proc/$master/stat || echo "?")
echo "--- summary over $seconds s"
# stats LABEL: median, p95 and max of the numbers on stdin (absolute values).
stats() {
    sort -g | awk -v label="$1" '{ v[n++] = $1 < 0 ? -$1 : $1 }
        END { if (!n) { print label ": no samples"; exit }
              printf "%s (%d samples): |median| %d ns, p95 %d ns, max %d ns\n", label, n,
                     v[int((n - 1) * 0.5)], v[int((n - 1) * 0.95)], v[n - 1] }'
}
lock=$(awk '$2 == 9 {print $1; exit}' /var/log/series)
if [ -z "$lock" ]; then
    echo "time to SLAVE: not reached"
else
    echo "time to SLAVE: $lock s"
    awk -v lock="$lock" '$1 >= lock {e = $5; print e < 0 ? -e : e}' /var/log/series | stats "true TSU error after lock"
fi
awk -v secs="$seconds" -v cpu="$cpu" -v mcpu="$mcpu" \
    'BEGIN { printf "CPU time per minute: daemon %.3f s, ptp4l master %.3f s\n", cpu * 60 / secs, mcpu * 60 / secs }'
if [ -n "$reference" ]; then
    ref=$(pgrep -f "ptp4l -f /tmp/reference.cfg" | head -1)
    rcpu=$([ -n "$ref" ] && awk '{print ($14 + $15) / 100}' /proc/$ref/stat || echo 0)
    # ptp4l's first offset has no path delay yet: left out, as ptp4l's own statistics do.
    awk '/master offset/ { for (i = 1; i <= NF; i++) if ($i == "offset" && seen++) print $(i + 1) }' \
        /var/log/ptp4l-reference.log | stats "ptp4l as slave of the same master, its offset"
    awk -v secs="$seconds" -v cpu="$rcpu" 'BEGIN { printf "CPU time per minute: ptp4l slave %.3f s\n", cpu * 60 / secs }'
fi
